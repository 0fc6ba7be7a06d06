import os
import pathlib
import subprocess
import sys

import pytest

import vardo
from vardo import Locale


class Package:
    """Stands in for a package of the content stash: it only needs its folder."""

    def __init__(self, path):
        self.path = path


@pytest.fixture
def mods(tmp_path, monkeypatch):
    """A working folder with the packages core and extra; write(pkg, name, text)
    adds a locale file."""
    monkeypatch.chdir(tmp_path)

    def write(package, name, text):
        folder = tmp_path / "mods" / package / "locale"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / name).write_text(text)

    return write


def test_locale_starts_empty_in_a_new_process():
    program = "from vardo import Locale\nprint(repr(Locale.getLocale()), Locale.getLocales())"
    out = subprocess.run(
        [sys.executable, "-c", program], check=True, capture_output=True, text=True, env=os.environ
    ).stdout
    assert out.strip() == "'' []"


def test_locale_cannot_be_instantiated():
    with pytest.raises(Exception):
        Locale()


def test_scripts_switch_language_with_packages_or_folders(mods):
    mods("core", "py.locale", "locale('py.title', 'Core')\nlocale('py.quote', \"it's\")\n")
    mods("extra", "PY.locale", "locale('py.title', 'Extra')\n")
    Locale.setLocale("py", [Package("mods/core"), pathlib.Path("mods/extra")])
    assert Locale.getLocale() == "py"
    assert Locale.get("py.title") == "Extra"
    assert Locale.get(text=b"py.title") == "Extra"
    assert Locale.getEscaped("py.quote") == "it\\'s"
    assert Locale.has("py.quote") and not Locale.has("py.missing")
    assert Locale.get("py.missing") == "py.missing"
    assert Locale.getLocales() == []


def test_locale_files_use_python_3(mods):
    mods("core", "p3.locale", "names = {k: v.upper() for k, v in [('p3.a', 'x')]}\n"
                              "for k, v in names.items():\n    locale(k, f'{v}!')\n")
    Locale.setLocale(locale="p3", packages=["mods/core"])
    assert Locale.get("p3.a") == "X!"


def test_folders_outside_mods_are_refused(mods, tmp_path):
    mods("core", "out.locale", "locale('out.key', 'x')\n")
    before = Locale.getLocale()
    with pytest.raises(ValueError, match="outside the mods folder"):
        Locale.setLocale("out", [Package("mods/core"), Package(str(tmp_path))])
    assert Locale.getLocale() == before
    assert not Locale.has("out.key")
    with pytest.raises(TypeError):
        Locale.setLocale("out", [5])
