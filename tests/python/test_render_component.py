"""Render definitions, sprite data, render components and pixel checks as scripts see them, headless."""
import pytest

import vardo
from vardo import Entity
from vardo.component import Render, RenderComponent
from vardo.graphic import Frame, SpriteAnimation, SpriteData, SpriteFrame, TextureCache
from vardo.util import Rect, Vector

# A 2 x 1 RGBA image in the simplest form the decoder reads: an uncompressed TGA, left
# pixel opaque red, right one transparent.
TGA = bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 32, 8]) + bytes([0, 0, 255, 255, 0, 0, 0, 0])


@pytest.fixture
def images(tmp_path, monkeypatch):
    """A working folder with "mods/pkg", and an empty texture cache."""
    folder = tmp_path / "mods" / "pkg"
    folder.mkdir(parents=True)
    monkeypatch.chdir(tmp_path)
    TextureCache.instance().clean()
    yield folder
    TextureCache.instance().clean()


def test_render_finds_the_icon_sibling_and_resolves_assigned_paths(images):
    for name in ("sword.tga", "sword_icon.tga", "sword_mask.tga"):
        (images / name).write_bytes(TGA)
    sword = Render("mods/pkg/sword.tga")
    assert (sword.image, sword.icon, sword.wicon, sword.mask) == (
        "mods/pkg/sword.tga", "mods/pkg/sword_icon.tga", "", "mods/pkg/sword_mask.tga")
    relative = Render("sword.tga", "mods/pkg/items.ce")
    assert relative.image == "mods/pkg/sword.tga"
    assert sword.scale == Vector(1, 1) and sword.rotation == 0 and not sword.flipX and not sword.flipY
    sword.icon = "mods/pkg/other.tga"
    assert sword.icon == "mods/pkg/other.tga"
    with pytest.raises(TypeError):
        sword.size = 3
    with pytest.raises(ValueError):
        Render("mods/../secret.tga")


def test_sprite_data_is_built_from_scripts():
    data = SpriteData()
    data.frames.append(SpriteFrame(0, 0, 16, 16))
    data.frames.append(SpriteFrame(16, 0, 16, 16, Vector(8, 8)))
    data.frames.append(SpriteFrame(32, 0, 16, 16))
    assert len(data.frames) == 3 and data.frames[1].origin == Vector(8, 8)
    assert data.frames[0].origin == Vector(0, 0)
    del data.frames[1:]
    assert len(data.frames) == 1

    walk = SpriteAnimation()
    walk.name = "walk"
    walk.frames.append(Frame(0, 100))
    walk.looped = True
    data.addAnimation(walk)
    other = SpriteAnimation()
    other.name = "walk"
    other.frames.append(Frame(2, 50))
    other.frames.append(Frame(3, 50))
    data.addAnimation(other)
    assert len(data.animations) == 1
    stored = data.animations["walk"]
    assert len(stored.frames) == 2 and stored.frames[0].index == 2 and not stored.looped
    with pytest.raises(AttributeError):
        stored.delay = 4


def test_the_render_system_makes_a_component_scripts_can_move_and_flip(images):
    (images / "dot.tga").write_bytes(TGA)
    vardo.game.registerCoreSubsystems()
    render = vardo.game.render
    definition = Render("mods/pkg/dot.tga")
    definition.data.frames.append(SpriteFrame(0, 0, 2, 1))
    thing = Entity("dot", 300, None)
    render.create(thing, "Render", definition)
    try:
        component = thing.getRender()
        assert isinstance(component, RenderComponent)
        moves = []
        component.onMove.listen(lambda c, old, new: moves.append((old.left, new.left)))
        thing.setPosition(Vector(10, 4))
        assert moves == [(-1, 10)]
        assert component.getSize() == vardo.util.PixelVector(2, 1)
        component.flipX(True)
        assert component.getFlipX() and component.getRect().left == 12
        component.setVolatilePosition(5, 4)
        assert component.hasMoved() and component.getPreviousPosition() == Vector(-1, -1)
        assert component.getImagePath() == component.getIconPath() == component.getWorldIconPath()
        with pytest.raises(TypeError):
            render.create(thing, "render", object())
    finally:
        render.clear()


def test_pixel_checks_see_only_opaque_pixels(images):
    from vardo.graphic import PixelCheck
    (images / "dot.tga").write_bytes(TGA)
    vardo.game.registerCoreSubsystems()
    render = vardo.game.render
    things = []
    for x in (100, 101, 4095):
        thing = Entity("dot", 400 + len(things), None)
        render.create(thing, "render", Render("mods/pkg/dot.tga"))
        thing.setPosition(Vector(x, 50))
        things.append(thing.getRender())
    try:
        # The left pixel is opaque, the right one transparent.
        assert PixelCheck.contains(things[0], Rect(100, 50, 1, 1), 0)
        assert not PixelCheck.contains(things[0], Rect(101, 50, 1, 1), 0)
        assert not PixelCheck.contains(things[0], Rect(100, 50, 0, 1), 0)
        assert not PixelCheck.collision(things[0], things[1], 0)
        assert PixelCheck.contains(things[2], Rect(-1, 50, 1, 1), 4096)
        assert not PixelCheck.contains(things[2], Rect(-1, 50, 1, 1), 0)
        sprite = things[0].sprite
        texture = TextureCache.getAbsolute("mods/pkg/dot.tga")
        assert PixelCheck.collision(sprite, sprite, texture, texture, 0)
    finally:
        render.clear()
