"""Plants: their definition and component, and planting them on a realm's ground."""
import types

import pytest

import vardo
from vardo.component import AxisType, Organic, OrganicComponent
from vardo.graphic import TextureCache
from vardo.io import DataStream
from vardo.package import Content
from vardo.util import PixelVector, Rect, SegmentRect, TileRect, Vector
from vardo.world.realm import Layer, Realm, RealmArea, RealmSize, TilePosition
from vardo.worldgen import ALL, Terraform

# 256 by 128 tiles.
SIZE = RealmSize(PixelVector(4096, 2048))
DIRT, STONE = 51, 52


def tga(width, height):
    """An opaque RGBA TGA of the size."""
    return (bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, width, 0, height, 0, 32, 8]) +
            bytes([255, 255, 255, 255]) * (width * height))


def picture(path, width, height):
    """Content code of a Render definition with one frame of the size."""
    return (f"(lambda d: d.data.frames.append(vardo.graphic.SpriteFrame(0, 0, {width}, {height})) or d)"
            f"(vardo.component.Render({path!r}))")


def organic(habitables="['dirt']", axis="AXIS_FLOOR"):
    """Content code of a 16 x 32 plant whose script object is a fresh namespace."""
    return (f"(lambda o: setattr(o, 'axis', vardo.component.AxisType.{axis}) or o)(vardo.component.Organic("
            f"lambda entity, component: types.SimpleNamespace(), vardo.util.PixelVector(16, 32), {habitables}))")


@pytest.fixture
def field(game, kind, tmp_path, monkeypatch):
    """A hosted realm with the tile kinds dirt and stone and every segment made, empty."""
    monkeypatch.chdir(tmp_path)
    TextureCache.instance().clean()
    (tmp_path / "mods" / "pkg").mkdir(parents=True)
    for name, (width, height) in {"tile": (1, 1), "shrub": (16, 32), "crate": (16, 16)}.items():
        (tmp_path / "mods" / "pkg" / f"{name}.tga").write_bytes(tga(width, height))
    for number, name in ((DIRT, "dirt"), (STONE, "stone")):
        entity = vardo.Entity(name, 0, Content(number, "kinds", f"mods/kinds/{name}.ce"))
        game.render.create(entity, "render", vardo.component.Render("mods/pkg/tile.tga"))
        game.getSubsystem("tile").create(entity, "tile", vardo.component.Tile())
    game.network.setupPassthrough()
    realm = Realm.create(game=game, uid=11, name="Garden", realmSize=SIZE, time=None, groundLevel=20)
    Terraform.createSegments(realm.layers[Layer.Ground], SegmentRect(0, 0, 16, 8), 0)
    yield realm
    game.render.clear()
    game.getSubsystem("organic").clear()
    TextureCache.instance().clean()


def test_definitions_default_to_soil_on_the_floor():
    given = []
    definition = Organic(print, PixelVector(32, 48), given)
    assert list(definition.habitables) == ["soil"] and given == ["soil"]
    assert definition.axis == AxisType.AXIS_FLOOR and definition.getType() == "organic"
    kinds = ["dirt", "clay"]
    definition = Organic(onCreate=print, size=PixelVector(32, 48), habitables=kinds)
    assert kinds == ["dirt", "clay"] and definition.habitables is kinds
    definition.axis = AxisType.AXIS_CEILING
    definition.size = PixelVector(8, 8)
    assert (definition.axis, definition.size) == (AxisType.AXIS_CEILING, PixelVector(8, 8))


class Core:
    """A plant's script object that keeps one number."""

    def __init__(self, number):
        self.number = number

    def write(self, stream):
        stream.writeUint32(self.number)

    def read(self, stream):
        self.number = stream.readUint32()


def made(game, definition):
    thing = vardo.Entity("fern", 800, None)
    game.getSubsystem("organic").create(thing, "organic", definition)
    return thing, thing.get("organic")


def test_the_script_object_is_the_saved_and_sent_state(game):
    calls = []

    def grow(entity, component):
        calls.append((entity.name, isinstance(component, OrganicComponent)))
        return Core(7)

    thing, component = made(game, Organic(grow, PixelVector(16, 16), ["dirt"]))
    assert calls == [("fern", True)]
    assert (component.size, list(component.habitables), component.axis) == (
        PixelVector(16, 16), ["dirt"], AxisType.AXIS_FLOOR)
    saved, sent = DataStream(), DataStream()
    component.write(saved)
    component.pack(sent)
    assert saved.size() == sent.size() == 4
    component.organic.number = 0
    component.unpack(sent)
    assert component.organic.number == 7
    component.destroy()
    assert component.organic is None
    game.getSubsystem("organic").clear()


def test_an_object_without_write_or_read_adds_nothing(game):
    thing, component = made(game, Organic(lambda entity, component: object(), PixelVector(16, 16), []))
    stream = DataStream()
    component.write(stream)
    assert stream.size() == 0
    component.read(stream, 1)
    # No modular picture: building one changes nothing, naming a part is refused.
    component.onConstruct([])
    with pytest.raises(ValueError):
        component.setImage("leaf", vardo.component.ModularSprite())
    game.getSubsystem("organic").clear()


def test_failing_scripts_are_logged_and_the_component_stays(game, log_lines):
    def broken(entity, component):
        raise RuntimeError("no seeds")

    thing, component = made(game, Organic(broken, PixelVector(16, 16), []))
    assert component.organic is None and thing.has("organic")
    assert any(line.startswith("WARN|Failed to load content components: ") and "no seeds" in line
               for line in log_lines())
    failing = types.SimpleNamespace(write=lambda stream: 1 / 0)
    thing, component = made(game, Organic(lambda entity, component: failing, PixelVector(16, 16), []))
    component.write(DataStream())
    assert sum("Failed to load content components: " in line for line in log_lines()) == 2
    game.getSubsystem("organic").clear()


def fill(realm, area, tile):
    Terraform.fillTiles(realm.layers[Layer.Ground], area, tile, ALL)


@pytest.mark.parametrize("support, above, x, planted", [
    # The plant covers column 1 only: column 2 need not hold it.
    ([DIRT, 0], 0, 24, True),
    ([DIRT, DIRT], 0, 24, True),
    ([STONE, DIRT], 0, 24, False),
    ([0, DIRT], 0, 24, False),
    # Reaching into column 2 needs it too.
    ([DIRT, 0], 0, 28, False),
    ([DIRT, DIRT], 0, 28, True),
    # A solid tile inside the footprint.
    ([DIRT, 0], DIRT, 24, False),
    # The footprint starts at x = 0, or left of it.
    ([DIRT, 0], 0, 8, True),
    ([DIRT, 0], 0, 4, False),
])
def test_a_floor_plant_needs_habitable_ground_under_a_free_footprint(field, kind, support, above, x, planted):
    shrub = kind("shrub", f"{picture('mods/pkg/shrub.tga', 16, 32)}, {organic()}").content
    fill(field, TileRect(0, 4, 1, 1), DIRT)
    for column, tile in enumerate(support, start=1):
        fill(field, TileRect(column, 4, 1, 1), tile)
    fill(field, TileRect(1, 3, 1, 1), above)
    plant = vardo.game.getSubsystem("organic").plant(content=shrub, realm=field, layer=Layer.Item,
                                                     position=Vector(x, 64))
    assert (plant is not None) == planted
    if planted:
        assert plant.getPosition() == Vector(x, 64) and plant.layer == int(Layer.Item)
        assert plant.has("organic") and field.layers[Layer.Item].has(plant)


def test_the_left_edge_of_the_realm(field, kind):
    shrub = kind("shrub", f"{picture('mods/pkg/shrub.tga', 16, 32)}, {organic()}").content
    fill(field, TileRect(0, 4, 2, 1), DIRT)
    plants = vardo.game.getSubsystem("organic")
    # Left at 0 is inside; at -4 it is refused although the realm wraps.
    assert plants.plant(shrub, field, Layer.Item, Vector(8, 64)) is not None
    assert plants.plant(shrub, field, Layer.Back, Vector(4, 64)) is None
    # A point past the right edge is planted where it wraps to.
    fill(field, TileRect(3, 4, 1, 1), DIRT)
    far = plants.plant(shrub, field, Layer.Back, Vector(4096 + 56, 64))
    assert far.getPosition() == Vector(56, 64)


def test_a_hanging_plant_hangs_from_the_row_above(field, kind):
    vine = kind("vine", f"{picture('mods/pkg/shrub.tga', 16, 32)}, {organic(axis='AXIS_CEILING')}").content
    plants = vardo.game.getSubsystem("organic")
    fill(field, TileRect(1, 4, 1, 1), DIRT)
    assert plants.plant(vine, field, Layer.Item, Vector(24, 64)) is None
    fill(field, TileRect(1, 3, 1, 1), DIRT)
    # The footprint (16, 64, 16, 32) must be free of solid tiles.
    fill(field, TileRect(1, 4, 1, 1), 0)
    assert plants.plant(vine, field, Layer.Item, Vector(24, 64)) is not None


def test_an_entity_in_the_way_blocks_the_plant(field, kind):
    shrub = kind("shrub", f"{picture('mods/pkg/shrub.tga', 16, 32)}, {organic()}").content
    crate = kind("crate", picture("mods/pkg/crate.tga", 16, 16)).content
    fill(field, TileRect(0, 4, 4, 1), DIRT)
    blocker = vardo.game.entity.create(crate)
    blocker.setPosition(Vector(20, 40))
    field.layers[Layer.Item].add(blocker)
    plants = vardo.game.getSubsystem("organic")
    assert plants.plant(shrub, field, Layer.Item, Vector(24, 64)) is None
    # The same spot in another layer is free.
    assert plants.plant(shrub, field, Layer.Back, Vector(24, 64)) is not None


def test_many_plants_over_an_area(field, kind):
    shrub = kind("shrub", f"{picture('mods/pkg/shrub.tga', 16, 32)}, {organic()}").content
    fill(field, TileRect(0, 10, 256, 2), DIRT)
    plants = vardo.game.getSubsystem("organic")
    area = RealmArea(Rect(0, 0, 4096, 2048), onSurface=True)
    planted = plants.plantMany(content=shrub, realm=field, area=area, layer=Layer.Item, count=5)
    assert len(planted) == 5
    for plant in planted:
        # Each stands on the surface, its footprint clear of the others.
        assert plant.getPosition().y == 160 and plant.has("organic")
    # Stone is no ground for a shrub: every candidate is refused.
    fill(field, TileRect(0, 10, 256, 2), STONE)
    assert len(plants.plantMany(shrub, field, RealmArea(Rect(0, 0, 4096, 2048), True), Layer.Back, 5)) == 0


def test_only_plant_contents_are_planted_and_only_by_the_host(field, kind):
    crate = kind("crate", picture("mods/pkg/crate.tga", 16, 16)).content
    shrub = kind("shrub", f"{picture('mods/pkg/shrub.tga', 16, 32)}, {organic()}").content
    plants = vardo.game.getSubsystem("organic")
    fill(field, TileRect(0, 4, 4, 1), DIRT)
    with pytest.raises(ValueError):
        plants.plant(crate, field, Layer.Item, Vector(24, 64))
    with pytest.raises(ValueError):
        plants.plant(shrub, field, Layer.Ground, Vector(24, 64))
    vardo.game.network.reset()
    with pytest.raises(RuntimeError):
        plants.plant(shrub, field, Layer.Item, Vector(24, 64))


def test_a_modular_picture_is_built_from_sprites(game, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    TextureCache.instance().clean()
    folder = tmp_path / "mods" / "pkg"
    folder.mkdir(parents=True)
    (folder / "leaf.tga").write_bytes(tga(2, 2))
    (folder / "plant.scml").write_text(
        "<spriter_data><folder id='0'><file id='0' name='leaf.tga'/></folder><entity><animation name='idle' "
        "length='10'><mainline><key id='0' time='0'/></mainline></animation></entity></spriter_data>")
    vardo.util.convertScmlToData(folder / "plant.scml")
    thing = vardo.Entity("fern", 801, None)
    game.render.create(thing, "modularRender", vardo.component.ModularRender("mods/pkg/plant.dat"))
    try:
        game.getSubsystem("organic").create(thing, "organic",
                                            Organic(lambda entity, component: None, PixelVector(16, 16), []))
        component, picture = thing.get("organic"), thing.getRender()
        picture.addTexture(7, "mods/pkg/leaf.tga")
        leaf, stalk = vardo.component.ModularSprite(), vardo.component.ModularSprite()
        component.setImage("mods/pkg/leaf.tga", leaf)
        component.setImage(name="stalk", sprite=stalk)
        assert (leaf.spriteId, stalk.spriteId) == (7, 0)
        component.onConstruct([leaf, stalk])
        assert picture.getFrame("") == "idle"
    finally:
        game.render.clear()
        game.getSubsystem("organic").clear()
        TextureCache.instance().clean()
