"""The module tree of vardo as scripts import it."""
import importlib
import os
import pathlib
import sys

import pytest

import vardo

SUBMODULES = ["log", "util", "network", "sfml", "graphic", "graphic.ui", "world", "world.realm",
              "component", "subsystem", "io", "package", "particle", "worldgen"]


@pytest.mark.parametrize("name", SUBMODULES)
def test_every_submodule_is_importable_by_its_dotted_name(name):
    full = "vardo." + name
    module = importlib.import_module(full)
    assert sys.modules[full] is module
    assert module.__name__ == full
    parent = vardo
    for part in name.split("."):
        parent = getattr(parent, part)
    assert parent is module


def test_module_attributes():
    assert vardo.isRelease is True
    assert vardo.game is vardo.Game.get()
    assert "realm" in dir(vardo.world)
    assert callable(vardo.subsystem.registration)


def test_log_is_used_through_the_class():
    with pytest.raises(Exception):
        vardo.log.Log()
    vardo.log.Log.info("logged from a script")


def test_uint32_list():
    values = vardo.util.Uint32List()
    assert len(values) == 0
    values.append(5)
    values.extend([6, 7])
    assert len(values) == 3 and values[-1] == 7 and list(values) == [5, 6, 7]
    assert 6 in values
    del values[0]
    values[0] = 9
    assert list(values) == [9, 7]
    with pytest.raises(IndexError):
        values[5]
    with pytest.raises(TypeError):
        values.append("x")


class Place:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize("path", ["mods/core", b"mods/core", pathlib.PurePosixPath("mods/core"),
                                  Place("mods/core"), Place(b"mods/core")])
def test_engine_functions_take_every_form_of_path(path):
    # Asset paths resolve against their content file; the result comes back as text.
    full = vardo.util.AssetCache.getFullPath("x.png", path)
    assert isinstance(full, str)
    assert os.path.basename(full) == "x.png"


@pytest.mark.parametrize("path", [5, None, ["mods"], Place(5)])
def test_anything_else_is_refused_as_a_path(path):
    with pytest.raises(TypeError):
        vardo.util.AssetCache.getFullPath("x.png", path)


def test_path_with_a_null_byte_is_refused():
    with pytest.raises(ValueError):
        vardo.util.AssetCache.getFullPath("x.png", "mods/co\0re")


def test_paths_the_engine_hands_back_convert_again(tmp_path):
    # Bytes that are no valid text survive the round trip unchanged.
    cache = vardo.util.AssetCache()
    name = os.fsdecode(b"mods/caf\xe9.png")
    cache.redirection("mods/a.png", name)
    redirected = cache.redirect(b"mods/a.png")
    assert redirected == name
    assert os.fsencode(redirected) == b"mods/caf\xe9.png"
