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
