import pytest

import vardo
from vardo.graphic import Color
from vardo.util import PixelVector, Vector
from vardo.world.realm import BackLayer, Layer, LayerBase, Realm, RealmSize

SKY = "mods/core/environment/sky.png"


@pytest.fixture(scope="module")
def game():
    vardo.subsystem.registration(vardo.game)
    return vardo.game


@pytest.fixture
def back(game):
    realm = Realm.create(game=game, uid=8, name="Backs", realmSize=RealmSize(PixelVector(4096, 1024)), time=None,
                         groundLevel=20)
    return realm.layers[Layer.BG2]


def test_scripts_crossfade_and_tint_the_background(back):
    assert isinstance(back, BackLayer) and isinstance(back, LayerBase)
    back.transition(time=0, paths=[SKY], offset=0.0, scroll=Vector(0.5, 0.5), center=Vector(100, 100),
                    move=Vector(0, 0))
    back.transition(500, (SKY, SKY), 10.0, Vector(1, 1), Vector(0, 0), Vector(0, 0))
    back.setColor(Color(1, 2, 3))
    assert "crossfade" in BackLayer.transition.__doc__.lower()


def test_transition_refuses_paths_that_are_no_package_images(back):
    with pytest.raises(TypeError):
        back.transition(0, SKY, 0.0, Vector(1, 1), Vector(0, 0), Vector(0, 0))
    with pytest.raises(TypeError):
        back.transition(0, [SKY, 3], 0.0, Vector(1, 1), Vector(0, 0), Vector(0, 0))
    with pytest.raises(ValueError):
        back.transition(0, ["/etc/passwd"], 0.0, Vector(1, 1), Vector(0, 0), Vector(0, 0))
    with pytest.raises(ValueError):
        back.transition(0, ["mods/../../secret.png"], 0.0, Vector(1, 1), Vector(0, 0), Vector(0, 0))
