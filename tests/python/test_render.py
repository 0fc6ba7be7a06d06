"""Renderables, the render system and the texture cache as scripts see them headless."""
import pytest

import vardo
from vardo.graphic import Renderable, Texture, TextureCache
from vardo.util import Rect, Vector


@pytest.fixture
def image_folder(tmp_path, monkeypatch):
    """A working folder with a small image under "mods", and an empty texture cache."""
    (tmp_path / "mods" / "pkg").mkdir(parents=True)
    # A 2 x 1 RGBA image in the simplest form the decoder reads: an uncompressed TGA.
    header = bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 32, 8])
    (tmp_path / "mods" / "pkg" / "dot.tga").write_bytes(header + bytes([0, 0, 255, 255, 0, 0, 0, 0]))
    monkeypatch.chdir(tmp_path)
    TextureCache.instance().clean()
    yield tmp_path
    TextureCache.instance().clean()


@pytest.fixture
def render():
    vardo.game.registerCoreSubsystems()
    return vardo.game.render


class Band(Renderable):
    def render(self, target):
        self.drawn = target


def test_a_script_renderable_registers_and_keeps_its_view(render):
    band = Band()
    band.scroll = Vector(0.5, 1)
    render.addRenderable(band, 4001)
    try:
        assert band.priority == 4001
        with pytest.raises(AttributeError):
            band.priority = 3
        # The camera starts from the remembered centre, (0, 0), not from the view's.
        band.updateView(Vector(10, 10), 0)
        assert band.getView().getCenter().x == 5
        assert band.getViewport() == Rect(-495, -490, 1000, 1000)
        band.setViewCenter(Vector(40, 40))
        assert band.view.getCenter().y == 40
    finally:
        render.removeRenderable(band)


def test_updateview_overrides_are_looked_up_on_every_call():
    band = Band()
    moves = []
    Band.updateView = lambda self, offset, zoom: moves.append(offset.x)
    try:
        band.updateView(Vector(3, 0), 0)
    finally:
        del Band.updateView
    band.updateView(Vector(3, 0), 0)
    assert moves == [3]
    assert band.getView().getCenter().x == 3


def test_headless_the_render_system_has_no_window_or_shaders(render):
    assert render.getShader("mods/core/shader/bg.frag") is None
    assert render.getShader(path="mods/core/shader/bg.frag", setCurrentTextureParam=False) is None
    assert render.getWindowSize() == vardo.util.PixelVector(0, 0)
    assert render.getImageSize("mods/core/ui/images/icons/64x64.png") == vardo.util.PixelVector(64, 64)


@pytest.mark.parametrize("path", ["/etc/passwd", "mods/../secret.png", "../mods/pkg/dot.tga"])
def test_script_paths_stay_under_mods(image_folder, render, path):
    with pytest.raises(ValueError):
        TextureCache.getAbsolute(path)
    with pytest.raises(ValueError):
        TextureCache.get(path)
    with pytest.raises(ValueError):
        render.getImageSize(path)
    with pytest.raises(ValueError):
        render.getShader(path)


def test_textures_load_once_and_decode_without_a_window(image_folder):
    texture = TextureCache.getAbsolute("mods/pkg/dot.tga")
    assert isinstance(texture, Texture)
    assert TextureCache.get("mods/pkg/dot.tga").getPath() == texture.getPath()
    assert (texture.width, texture.height) == (2, 1)
    assert texture.getSize() == vardo.util.PixelVector(2, 1)
    assert texture.getPath() == "mods/pkg/dot.tga"
    with pytest.raises(RuntimeError):
        TextureCache.getAbsolute("mods/pkg/missing.png")


def test_a_missing_picture_is_drawn_as_a_placeholder_of_one_tile(game, image_folder, log_lines):
    """A script's own render component goes on without its picture: a placeholder one tile in
    size, and the one record of the file's opening."""
    from vardo import Entity
    from vardo.component import Render
    thing = Entity("box", 9100, None)
    game.render.create(thing, "render", Render("mods/pkg/missing.png"))
    assert thing.has("render")
    assert thing.get("render").getSize() == vardo.util.PixelVector(16, 16)
    told = [line for line in log_lines() if not line.startswith(("DEBUG|", "INFO|"))]
    assert told == ["ERROR|Could not open: mods/pkg/missing.png"]


def test_redirected_paths_must_stay_under_mods_too(image_folder):
    cache = TextureCache.instance()
    cache.redirection("mods/pkg/old.tga", "mods/pkg/dot.tga")
    assert TextureCache.getAbsolute("mods/pkg/old.tga").getPath() == "mods/pkg/dot.tga"
    with pytest.raises(ValueError):
        cache.redirection("mods/pkg/x.tga", "/etc/passwd")
