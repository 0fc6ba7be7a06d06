import pytest

import vardo
from vardo.util import PixelRect, PixelVector, Rect, Vector
from vardo.world.realm import AutomataCell, AutomataManager, CellList, LavaCell, Realm, RealmSize, WaterCell


@pytest.fixture(scope="module")
def game():
    vardo.game.registerCoreSubsystems()
    return vardo.game


@pytest.fixture
def automata(game):
    # 1024 by 256 cells.
    realm = Realm.create(game=game, uid=5, name="Lake", realmSize=RealmSize(PixelVector(8192, 2048)),
                         time=None, groundLevel=90)
    return realm.automata


def test_cells_from_scripts():
    water = WaterCell(quantity=8)
    lava = LavaCell(quantity=3)
    assert isinstance(water, AutomataCell) and isinstance(lava, WaterCell)
    assert (water.quantity, water.isFull(), water.getMaxQuantity(), water.isActive()) == (8, True, 8, False)
    assert (lava.quantity, lava.isFull()) == (3, False)
    lava.quantity = 8
    assert lava.isFull()
    lava.setActive(quantity=True)
    assert lava.isActive()
    with pytest.raises(TypeError):
        water.colour = "blue"


@pytest.mark.parametrize("quantity", [-1, 9, 255])
def test_cells_hold_zero_to_eight_units(quantity):
    with pytest.raises(ValueError):
        WaterCell(quantity=quantity)
    cell = LavaCell(quantity=0)
    with pytest.raises(ValueError):
        cell.quantity = quantity
    assert cell.quantity == 0


def test_set_get_and_step(automata):
    assert automata.isSettled() and automata.getActiveCount() == 0
    cell = WaterCell(quantity=4)
    automata.setCell(x=10, y=20, cell=cell)
    assert cell.isActive() and automata.getActiveCount() == 1
    assert automata.getCell(position=Vector(87.5, 167.9)) is cell
    automata.simulate()
    assert automata.getCell(position=Vector(80, 160)) is None
    assert automata.getCell(position=Vector(80, 168)).quantity == 4
    assert (automata.activeCells, automata.skippedCells) == (1, 0)
    automata.setCell(position=Vector(80, 168), cell=None)
    assert automata.isSettled()
    with pytest.raises(TypeError):
        automata.speed = 2
    with pytest.raises(RuntimeError):
        AutomataManager()


def test_areas_are_pixels_and_wrap_round_the_realm(automata):
    first = WaterCell(quantity=1)
    last = LavaCell(quantity=2)
    automata.setCell(x=0, y=0, cell=first)
    automata.setCell(x=1023, y=0, cell=last)
    cells = automata.getCells(area=PixelRect(8184, 0, 16, 8))
    assert isinstance(cells, CellList)
    assert [cell.quantity for cell in cells] == [1, 2]
    assert len(automata.getCells(area=Rect(8184.7, 0.2, 8.2, 8.0))) == 1
    automata.clearNode(x=0, y=0)
    automata.clearNode(x=1020, y=3)
    assert len(automata.getCells(area=PixelRect(0, 0, 8192, 2048))) == 0
    automata.setCell(x=5, y=5, cell=first)
    automata.simulate()
    automata.activateCells(area=PixelRect(0, 0, 8192, 2048))
    assert automata.getActiveCount() == 1


@pytest.mark.parametrize("x, y, inside", [(1023, 255, True), (1024, 0, False), (0, 256, False),
                                          (-1, 0, False), (0, -1, False)])
def test_cell_coordinates_outside_the_realm_are_refused(automata, x, y, inside):
    if inside:
        automata.setCell(x=x, y=y, cell=WaterCell(quantity=1))
        automata.clearNode(x=x, y=y)
        return
    with pytest.raises(ValueError):
        automata.setCell(x=x, y=y, cell=WaterCell(quantity=1))
    with pytest.raises(ValueError):
        automata.clearNode(x=x, y=y)
    with pytest.raises(ValueError):
        automata.setCell(position=Vector(x * 8.0, y * 8.0), cell=None)
    assert automata.isSettled()
