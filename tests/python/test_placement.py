"""Placement definitions and their axes as content scripts write them."""
import pytest

import vardo
from vardo import Entity
from vardo.component import (AxisType, Placement, PlacementAxes, PlacementAxis, PlacementComponent,
                             PlacementSupport, Render, SupportType)
from vardo.graphic import SpriteFrame, TextureCache
from vardo.util import PixelRect, PixelVector, Rect
from vardo.world.realm import Layer


def test_an_axis_has_its_defaults_and_keyword_order():
    axis = PlacementAxis(AxisType.AXIS_FLOOR)
    assert (axis.axis, axis.area, axis.layer, axis.range, axis.animation) == (
        AxisType.AXIS_FLOOR, PixelRect(0, 0, 0, 0), 0, PixelVector(0, 0), "")
    positional = PlacementAxis(AxisType.AXIS_WALL, PixelRect(1, 2, 3, 4), Layer.Item)
    assert (positional.area, positional.layer) == (PixelRect(1, 2, 3, 4), Layer.Item)
    keyword = PlacementAxis(layer=6, axis=3)
    assert (keyword.axis, keyword.layer) == (AxisType.AXIS_LEFT, Layer.Item)
    # Rectangles and vectors come by reference: a script changes them in place.
    axis.area.width = 32
    axis.range.y = 16
    assert (axis.area, axis.range) == (PixelRect(0, 0, 32, 0), PixelVector(0, 16))


@pytest.mark.parametrize("make", [
    lambda: PlacementAxis(7),
    lambda: PlacementAxis(-1),
    lambda: PlacementAxis(AxisType.AXIS_FLOOR, layer=12),
    lambda: PlacementSupport(4),
])
def test_numbers_outside_the_enumerations_are_refused(make):
    with pytest.raises(ValueError):
        make()


def test_the_last_values_of_the_enumerations_are_accepted():
    assert PlacementAxis(6, layer=11).axis == AxisType.AXIS_WALL
    assert PlacementSupport(3).support == SupportType.SUPPORT_RIGHT
    axis = PlacementAxis(AxisType.AXIS_FLOOR)
    with pytest.raises(ValueError):
        axis.axis = 9
    assert axis.axis == AxisType.AXIS_FLOOR


def test_supports_are_appended_to_an_axis():
    support = PlacementSupport(SupportType.SUPPORT_TOP)
    assert (support.support, support.range) == (SupportType.SUPPORT_TOP, PixelVector(0, 0))
    axis = PlacementAxis(AxisType.AXIS_FLOOR)
    axis.addSupport(data=support)
    axis.addSupport(PlacementSupport(type=SupportType.SUPPORT_LEFT, range=PixelVector(0, 16)))
    other = PlacementAxis(AxisType.AXIS_FLOOR)
    assert axis != other
    other.addSupport(PlacementSupport(SupportType.SUPPORT_TOP))
    other.addSupport(PlacementSupport(SupportType.SUPPORT_LEFT, PixelVector(0, 16)))
    assert axis == other


def test_the_definition_keeps_only_an_axis_of_a_type():
    empty = Placement()
    assert (len(empty.axes), empty.allowCollection, empty.allowSupportRemoval, empty.dropped) == (0, True, False, "")
    assert empty.getType() == "placement"
    definition = Placement(PlacementAxis(AxisType.AXIS_FLOOR), False, True)
    assert (len(definition.axes), definition.allowCollection, definition.allowSupportRemoval) == (1, False, True)
    definition.addAxis(PlacementAxis(AxisType.AXIS_NONE))
    definition.dropped = "table"
    assert [a.axis for a in definition.axes] == [AxisType.AXIS_FLOOR, AxisType.AXIS_NONE]
    assert Placement(axis=PlacementAxis(AxisType.AXIS_NONE), allowSupportRemoval=True).axes.__len__() == 0


def test_the_axes_are_a_list_changed_in_place():
    definition = Placement(PlacementAxis(AxisType.AXIS_FLOOR))
    axes = definition.axes
    assert isinstance(axes, PlacementAxes)
    axes.append(PlacementAxis(AxisType.AXIS_CEILING))
    axes.extend([PlacementAxis(AxisType.AXIS_LEFT), PlacementAxis(AxisType.AXIS_RIGHT)])
    assert len(definition.axes) == 4
    assert PlacementAxis(AxisType.AXIS_LEFT) in definition.axes
    del definition.axes[0]
    definition.axes[0] = PlacementAxis(AxisType.AXIS_BACKWALL)
    assert [a.axis for a in definition.axes] == [AxisType.AXIS_BACKWALL, AxisType.AXIS_LEFT, AxisType.AXIS_RIGHT]
    replacement = PlacementAxes()
    replacement.append(PlacementAxis(AxisType.AXIS_WALL))
    definition.axes = replacement
    assert [a.axis for a in definition.axes] == [AxisType.AXIS_WALL]


# A 32 x 16 RGBA TGA, uncompressed, every pixel opaque.
TGA = bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 16, 0, 32, 8]) + bytes([255, 255, 255, 255]) * 512


def placed_entity():
    """An entity with a 32 x 16 picture, not in any realm."""
    thing = Entity("table", next(ids), None)
    picture = Render("mods/pkg/table.tga")
    picture.data.frames.append(SpriteFrame(0, 0, 32, 16))
    vardo.game.render.create(thing, "render", picture)
    return thing


ids = iter(range(9500, 10000))


@pytest.fixture
def placement(game, tmp_path, monkeypatch):
    (tmp_path / "mods" / "pkg").mkdir(parents=True)
    (tmp_path / "mods" / "pkg" / "table.tga").write_bytes(TGA)
    monkeypatch.chdir(tmp_path)
    TextureCache.instance().clean()
    yield game.getSubsystem("placement")
    TextureCache.instance().clean()
    game.render.clear()
    game.getSubsystem("placement").clear()


def test_the_system_builds_the_component_with_the_defaults_of_the_picture(placement):
    thing = placed_entity()
    floor = PlacementAxis(AxisType.AXIS_FLOOR, layer=Layer.Item)
    floor.addSupport(PlacementSupport(SupportType.SUPPORT_TOP))
    definition = Placement(floor)
    definition.addAxis(PlacementAxis(AxisType.AXIS_LEFT))
    definition.dropped = "table"
    placement.create(thing, "placement", definition)
    component = thing.get("placement")
    assert isinstance(component, PlacementComponent)
    assert [(a.area, a.range) for a in component.axes] == [
        (PixelRect(0, 0, 32, 16), PixelVector(0, 32)), (PixelRect(0, 0, 32, 16), PixelVector(0, 16))]
    # The definition keeps what the content declared.
    assert definition.axes[0].area == PixelRect(0, 0, 0, 0)
    assert (component.getDropped(), component.allowCollection, component.allowSupportRemoval) == ("table", True, False)
    assert (component.axis.axis, component.getArea(), component.getRect(), component.supportEntity) == (
        AxisType.AXIS_NONE, Rect(0, 0, 0, 0), PixelRect(0, 0, 0, 0), 0)
    assert component.getSupports() == [] and component.supportTiles == []

    component.axis = component.axes[0]
    assert component.getRect() == PixelRect(0, 0, 32, 16)
    assert [s.range for s in component.getSupports()] == [PixelVector(0, 32)]
    component.supportTiles = [PixelVector(80, 48), PixelVector(96, 48)]
    component.supportEntity = 12
    assert component.supportTiles == [PixelVector(80, 48), PixelVector(96, 48)]
    with pytest.raises(TypeError):
        component.supportTiles = [PixelVector(1, 2), "three"]
    assert len(component.supportTiles) == 2

    copy = placed_entity()
    placement.create(copy, "placement", Placement())
    copy.get("placement").setPlacement(placement=component)
    assert (copy.get("placement").axis, copy.get("placement").supportEntity) == (component.axes[0], 12)


def test_the_system_needs_the_render_component_first(placement, log_lines):
    bare = Entity("bare", next(ids), None)
    # The engine's ComponentOrderError reaches scripts as a RuntimeError.
    with pytest.raises(RuntimeError):
        placement.create(bare, "placement", Placement(PlacementAxis(AxisType.AXIS_FLOOR)))
    assert "WARN|PlacementComponent requires entity to have RenderComponent added first." in log_lines()
    assert not bare.has("placement")
    with pytest.raises(TypeError):
        placement.create(placed_entity(), "placement", PlacementAxis(AxisType.AXIS_FLOOR))


def test_three_hits_destroy(placement):
    thing = placed_entity()
    placement.damage(damage=thing)
    placement.damage(thing)
    assert not thing.isDestroyed()
    placement.damage(thing)
    assert thing.isDestroyed()


def test_the_realms_handler_places_and_refuses_by_keyword(world, placement, kind):
    from vardo.util import Vector
    from vardo.world.realm import RealmArea
    handler = world.realm.placement
    table = placed_entity()
    placement.create(table, "placement", Placement(PlacementAxis(AxisType.AXIS_FLOOR, layer=Layer.Item)))
    created = []
    handler.onCreate.listen(created.append)
    # Nothing to stand on in an empty realm, and no answer for a point off its rows.
    assert handler.calculatePosition(mousePos=Vector(100, 40), entity=table) == Vector(0, 0)
    assert handler.calculatePosition(Vector(100, -1), table) == Vector(0, 0)
    # Placed without a calculation it takes the layer of the axis a script chose.
    table.get("placement").axis = table.get("placement").axes[0]
    assert handler.createPlacement(position=Vector(100, 40), entity=table, isFlipped=True) is table
    assert created == [table] and table.layer == Layer.Item
    with pytest.raises(RuntimeError):
        handler.createPlacement(Vector(1, 1), Entity("bare", next(ids), None), False)
    # Without an item of its own the removal drops nothing.
    removed = []
    handler.onDestroy.listen(lambda entity, dropped: removed.append((entity, dropped)))
    assert handler.destroyPlacement(entity=table) is None
    assert removed == [(table, None)]
    handler._handleEntityDestroyed(destroyed=table, unload=True)
    # A content without an axis of the type has no place anywhere.
    apple = kind("apple", "vardo.component.Item()")
    area = RealmArea(Rect(0, 0, 256, 256))
    assert handler.findSpace(content=apple.content, realmArea=area, axisType=AxisType.AXIS_WALL) == Vector(0, 0)
