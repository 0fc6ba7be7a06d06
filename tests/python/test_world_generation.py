"""The core package's generator fills a new realm through the generation primitives."""
from vardo.util import Vector
from vardo.world.realm import Layer, TilePosition


def test_the_core_package_generates_its_sample_terrain(world):
    from core import generator
    realm = world.realm
    generator.generate(realm)
    dirt, stone = generator.tile_id("dirt"), generator.tile_id("stone")
    assert dirt != stone
    size = realm.size
    ground, wall = realm.layers[Layer.Ground], realm.layers[Layer.Wall]

    def row(layer, y, columns):
        return [layer.getTile(TilePosition(x, y, size)) for x in columns]

    surface = generator.surface_row(realm)
    assert len(ground.tiles) == len(wall.tiles) == size.segmentCount
    assert row(ground, surface - 9, range(size.tileWidth)) == [0] * size.tileWidth
    assert row(ground, surface + 7, [0, 100]) == [dirt, dirt] and row(ground, surface + 8, [0, 100]) == [stone] * 2
    assert row(wall, surface + 8, [0, 100]) == [dirt, dirt] and row(wall, surface - 1, [100]) == [0]
    # The ridge runs from eight columns left of the seam to eight right of it.
    end = size.tileWidth
    assert row(ground, surface - 1, [end - 9, end - 8, end - 1, 0, 7, 8]) == [0, dirt, dirt, dirt, dirt, 0]
    # The hill's mask, 8 x 4 pixels, stands twice its size and unmirrored.
    hill = size.tileWidth // 3
    assert row(ground, surface - 8, range(hill - 1, hill + 17)) == [0] * 7 + [dirt] * 4 + [0] * 7
    assert row(ground, surface - 4, range(hill - 1, hill + 17)) == [0, 0, 0] + [dirt] * 12 + [0, 0, 0]
    assert row(ground, surface - 1, range(hill - 1, hill + 17)) == [0] + [dirt] * 16 + [0]
    # The pond's water pixels empty the ground, keep the wall and hold four full cells.
    pond = generator.pond_position(realm)
    columns = range(pond.x - 1, pond.x + 5)
    assert row(ground, pond.y, columns) == [dirt, 0, 0, 0, 0, dirt]
    assert row(ground, pond.y + 1, columns) == [dirt, dirt, 0, 0, dirt, dirt]
    assert row(wall, pond.y, columns) == [dirt] * 6
    for x in range(pond.x * 2, pond.x * 2 + 8):
        for y in (pond.y * 2, pond.y * 2 + 1):
            assert realm.automata.getCell(Vector(x * 8, y * 8)).quantity == 8
    assert realm.automata.getCell(Vector(pond.x * 16, (pond.y + 1) * 16)) is None
