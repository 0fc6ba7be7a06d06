"""Animation definitions, components and the animation system as scripts drive them, headless."""
import pytest

import vardo
from vardo import Entity
from vardo.component import Animation, AnimationComponent, LoopingMap, Render
from vardo.graphic import Frame, SpriteAnimation, SpriteFrame, TextureCache

# A 2 x 1 RGBA image as an uncompressed TGA.
TGA = bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 32, 8]) + bytes([0, 0, 255, 255, 0, 0, 0, 0])


@pytest.fixture
def systems(tmp_path, monkeypatch):
    """The core subsystems, a working folder with one image, and clean systems afterwards."""
    folder = tmp_path / "mods" / "pkg"
    folder.mkdir(parents=True)
    (folder / "dot.tga").write_bytes(TGA)
    monkeypatch.chdir(tmp_path)
    TextureCache.instance().clean()
    vardo.game.registerCoreSubsystems()
    yield vardo.game.render, vardo.game.animation
    vardo.game.animation.clear()
    vardo.game.render.clear()
    TextureCache.instance().clean()


def sprite(name, delays, looped, first=0):
    animation = SpriteAnimation()
    animation.name = name
    animation.looped = looped
    for i, delay in enumerate(delays):
        animation.frames.append(Frame(first + i, delay))
    return animation


def make(systems, definition, entity_id=600):
    render, animation = systems
    look = Render("mods/pkg/dot.tga")
    for _ in range(6):
        look.data.frames.append(SpriteFrame(0, 0, 1, 1))
    look.data.addAnimation(sprite("walk", [100, 100, 100], True))
    look.data.addAnimation(sprite("swing", [100, 100, 100], False, 3))
    look.data.addAnimation(sprite("swing_arm", [100, 100, 100], False, 3))
    thing = Entity("goblin", entity_id, None)
    render.create(thing, "render", look)
    animation.create(thing, "animation", definition)
    component = thing.get("animation")
    assert isinstance(component, AnimationComponent)
    return thing, component


def test_the_definition_holds_start_looping_and_bindings():
    definition = Animation("walk")
    assert definition.start == "walk" and Animation().start == ""
    definition.setLooping("swing", True)
    definition.looping["jump"] = False
    assert isinstance(definition.looping, LoopingMap)
    assert dict((k, definition.looping[k]) for k in ("swing", "jump")) == {"swing": True, "jump": False}
    definition.bind("arm", "swing_arm", "swing")
    definition.base("walk")
    definition.start = "swing"
    assert definition.start == "swing"


def test_the_system_plays_the_start_animation_and_steps_it(systems):
    thing, walk = make(systems, Animation("walk"))
    finished = []
    walk.onFinished.listen(lambda name, group: finished.append((name, group)))
    assert walk.isPlaying("Walk") and walk.getFrame() == 1
    for expected in (1, 2, 2, 3, 3, 1):
        vardo.game.animation.update(60)
        assert walk.getFrame() == expected
    assert finished == [("walk", "")]
    assert walk.getPlayTime() == 60 and walk.getAnimationLength("") == 300


def test_scripts_queue_scale_and_bind(systems):
    definition = Animation()
    definition.bind("arm", "swing_arm", "swing")
    definition.setLooping("swing", False)
    _, component = make(systems, definition)
    component.play("swing")
    assert component.isPlaying("swing_arm", "arm") and component.getFrame("arm") == 1
    component.scale(150)
    component.queue("walk")
    vardo.game.animation.update(160)
    assert component.isPlaying("walk")
    assert component.has("walk") and not component.has("fly") and not component.has("walk", "legs")
    component.pause("arm")
    assert component.wasPlaying("swing_arm", "arm") and not component.isPlayingGroup("arm")
    component.hide("arm")
    component.stop()
    assert not component.isPlayingGroup()
    assert component.getAnimationName() == "walk"


def test_the_group_limit_raises(systems):
    _, component = make(systems, Animation())
    for i in range(254):
        component.hold("g%d" % i)
    with pytest.raises(RuntimeError, match="at most 255 groups"):
        component.play("walk", "too many")
    with pytest.raises(TypeError):
        vardo.game.animation.create(Entity("x", 601, None), "animation", object())
