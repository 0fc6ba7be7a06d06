import pytest

from vardo.graphic import Color
from vardo.util import Vector
from vardo.world.realm import LightSource


def test_light_source_defaults_and_properties():
    light = LightSource()
    assert (light.position, light.intensity, light.brightness, light.falloff, light.size) == (Vector(0, 0), 0, 100, 0, 1)
    assert light.color == Color(0, 0, 0, 255)
    assert light.enabled and not light.isValid

    light.position = Vector(16, 32)
    light.intensity = 40
    light.brightness = 90
    light.falloff = 2
    light.size = 3
    light.color = Color(255, 0, 0)
    light.enabled = False
    assert (light.position, light.intensity, light.brightness, light.falloff, light.size) == (Vector(16, 32), 40, 90, 2, 3)
    assert light.color == Color(255, 0, 0)
    assert not light.enabled
    light.invalidate()
    light.updateLightColor()
    assert not light.isValid


def test_light_source_refuses_what_does_not_fit():
    light = LightSource()
    with pytest.raises(OverflowError):
        light.intensity = 256
    with pytest.raises(OverflowError):
        light.falloff = -1
    with pytest.raises(AttributeError):
        light.isValid = True
    assert (light.intensity, light.falloff, light.isValid) == (0, 0, False)


# ---- light and hull components ----

import struct

import vardo
from streams import raw
from vardo import Entity
from vardo.component import Hull, Light, LightComponent, Render
from vardo.graphic import SpriteFrame
from vardo.io import DataStream

# A 16 x 16 RGBA TGA, uncompressed, every pixel opaque.
TGA = bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 16, 0, 32, 8]) + bytes([255, 255, 255, 255]) * 256
_ids = iter(range(9500, 10000))


@pytest.fixture
def realm(world, tmp_path):
    """The hosted world's realm, and a picture for entities."""
    (tmp_path / "mods" / "pkg").mkdir()
    (tmp_path / "mods" / "pkg" / "box.tga").write_bytes(TGA)
    yield world.getRealms()[0]
    vardo.game.getSubsystem("light").clear()


def thing_at(x, y, render=True):
    made = Entity("lamp", next(_ids), None)
    if render:
        picture = Render("mods/pkg/box.tga")
        picture.data.frames.append(SpriteFrame(0, 0, 16, 16))
        vardo.game.render.create(made, "render", picture)
    made.setPosition(Vector(x, y))
    return made


def test_light_definition_stream_form_leaves_out_the_brightness():
    d = Light()
    assert (d.enabled, d.center, d.intensity, d.brightness, d.size, d.falloff) == (True, Vector(0, 0), 0, 50, 1, 0)
    assert d.color == Color(255, 255, 255, 255) and d.getType() == "light"
    d.enabled = False
    d.center.x = 4
    d.center.y = 8
    d.intensity, d.brightness, d.size, d.falloff = 30, 70, 3, 2
    d.color.g = 0
    stream = DataStream()
    d.write(stream)
    assert raw(stream) == b"\0" + struct.pack("<ff", 4, 8) + bytes([30]) + struct.pack(">I", 3) + bytes([2, 255, 0, 255, 255])

    other = Light()
    other.brightness = 11
    other.read(stream)
    assert (other.enabled, other.center, other.intensity, other.size, other.falloff) == (False, Vector(4, 8), 30, 3, 2)
    assert other.color == Color(255, 0, 255, 255) and other.brightness == 11

    # A stream that ends early changes nothing.
    short = DataStream()
    short.writeUint8(1)
    other.read(short)
    assert other.intensity == 30 and not other.enabled


def test_hull_definition_takes_only_an_opacity():
    assert (Hull().opacity, Hull().enabled, Hull().getType()) == (0, True, "hull")
    assert Hull(opacity=12).opacity == 12
    with pytest.raises(OverflowError):
        Hull(opacity=-1)


@pytest.mark.parametrize("key", ["light", "LIGHT", "Light"])
def test_one_system_makes_lights_under_any_case_and_places_them(realm, key):
    system = vardo.game.getSubsystem("light")
    d = Light()
    d.center = Vector(4, 8)
    d.intensity = 20
    lamp = thing_at(100, 200)
    system.create(lamp, key, d)
    component = lamp.get("light")
    assert isinstance(component, LightComponent)
    assert component.center == Vector(4, 8) and component.source.intensity == 20
    # Outside a realm the source waits where it was made.
    assert component.source.position == Vector(0, 0)
    realm.add(lamp)
    assert component.source.position == Vector(104, 208)
    lamp.setPosition(Vector(300, 200))
    assert component.source.position == Vector(304, 208) and not component.source.isValid
    realm.remove(lamp)


@pytest.mark.parametrize("key", ["hull", "HULL", "hUlL"])
def test_hulls_are_made_under_any_case(realm, key):
    hull = thing_at(50, 60)
    vardo.game.getSubsystem("light").create(hull, key, Hull(opacity=3))
    assert hull.has("hull")
    realm.add(hull)
    realm.remove(hull)


def test_lights_and_hulls_need_the_render_component_first(realm, log_lines):
    system = vardo.game.getSubsystem("light")
    bare = thing_at(0, 0, render=False)
    with pytest.raises(RuntimeError):
        system.create(bare, "light", Light())
    with pytest.raises(RuntimeError):
        system.create(bare, "hull", Hull())
    assert not bare.has("light") and not bare.has("hull")
    lines = log_lines()
    assert "WARN|LightComponent requires entity to have RenderComponent added first." in lines
    assert "WARN|HullComponent requires entity to have RenderComponent added first." in lines
    with pytest.raises(TypeError):
        system.create(thing_at(0, 0), "light", Hull())


def test_the_realms_lighting_takes_sources_and_ambient_levels_without_a_window(realm):
    lighting = realm.lighting
    light = LightSource()
    lighting.add(light=light)
    lighting.remove(light=light)
    lighting.setAmbient(value=40, color=Color(255, 0, 0))
    with pytest.raises(OverflowError):
        lighting.setAmbient(value=256, color=Color(0, 0, 0))
    # Without a window there is no texture to resize.
    lighting.handleResize(width=640, height=480)
    lighting.toggleLighting()
