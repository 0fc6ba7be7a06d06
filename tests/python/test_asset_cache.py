import importlib.util

import pytest

from vardo.util import AssetCache


@pytest.fixture
def game_folder(tmp_path, monkeypatch):
    """A working folder with an empty package under "mods"."""
    (tmp_path / "mods" / "pkg").mkdir(parents=True)
    monkeypatch.chdir(tmp_path)
    return tmp_path


def test_paths_resolve_against_the_content_file(game_folder):
    full = AssetCache.getFullPath
    assert full("images/a.png", "mods/pkg/content/item.ce") == "mods/pkg/content/images/a.png"
    assert full(relative="../a.png", contentPath="mods/pkg/x.ce") == "mods/pkg/../a.png"
    assert full("MODS/pkg/a.png", "") == "MODS/pkg/a.png"
    assert full("", "mods/pkg/x.ce") == ""
    assert full(b"a.png", game_folder / "mods" / "pkg" / "x.ce") == f"{game_folder}/mods/pkg/a.png"
    with pytest.raises(TypeError):
        full("a.png")


def test_a_script_under_mods_resolves_relative_to_the_working_folder(game_folder):
    script = game_folder / "mods" / "pkg" / "loader.py"
    script.write_text(
        "from vardo.util import AssetCache\n"
        "def load():\n"
        "    return AssetCache.getFullPath('sounds/a.ogg', '')\n"
    )
    spec = importlib.util.spec_from_file_location("loader", script)
    loader = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(loader)
    assert loader.load() == "mods/pkg/sounds/a.ogg"


@pytest.mark.parametrize(
    "relative, content",
    [
        ("mods/../../etc/passwd", "mods/pkg/x.ce"),
        ("../../../a.png", "mods/pkg/x.ce"),
        ("a.png", "/etc/x.ce"),
        # This test file lies outside the working folder's "mods".
        ("a.png", ""),
    ],
)
def test_paths_leaving_mods_are_refused(game_folder, relative, content):
    with pytest.raises(ValueError, match="Path leads outside the mods folder"):
        AssetCache.getFullPath(relative, content)


def test_redirections_belong_to_their_cache(game_folder):
    first, second = AssetCache(), AssetCache()
    first.redirection("mods/a.png", "mods/b.png")
    first.redirection(**{"from": "mods/b.png", "to": "mods/c.png"})
    assert first.redirect("mods/a.png") == "mods/b.png"
    assert first.redirect(path="mods/b.png") == "mods/c.png"
    assert second.redirect("mods/a.png") == "mods/a.png"
    with pytest.raises(ValueError):
        first.redirection("mods/a.png", "/etc/passwd")
    assert first.redirect("mods/a.png") == "mods/b.png"
    first.clean()
    assert first.redirect("mods/a.png") == "mods/a.png"


def test_a_script_subclass_overrides_the_virtual_operations(game_folder):
    class Logged(AssetCache):
        def __init__(self):
            super().__init__()
            self.seen = []

        def redirection(self, source, target):
            self.seen.append((source, target))
            super().redirection(source, target)

    cache = Logged()
    cache.redirection("mods/x.png", "mods/y.png")
    assert cache.seen == [("mods/x.png", "mods/y.png")]
    assert cache.redirect("mods/x.png") == "mods/y.png"
