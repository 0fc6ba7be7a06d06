import itertools
import os
import pathlib
import sys

import pytest

import vardo
from vardo.log import Log
from vardo.package import Content


@pytest.fixture
def log_lines(tmp_path, monkeypatch):
    """Logging reconfigured into a scratch folder; returns a reader of the records
    written so far, as "LEVEL|message" lines."""
    (tmp_path / "log.conf").write_text(
        "log4cplus.logger.main=INFO, file\n"
        "log4cplus.appender.file=log4cplus::FileAppender\n"
        "log4cplus.appender.file.File=out.log\n"
        "log4cplus.appender.file.ImmediateFlush=true\n"
        "log4cplus.appender.file.layout=log4cplus::PatternLayout\n"
        "log4cplus.appender.file.layout.ConversionPattern=%p|%m%n\n"
    )
    monkeypatch.chdir(tmp_path)
    Log.initialize()
    out = tmp_path / "out.log"
    yield lambda: out.read_text().splitlines() if out.exists() else []
    Log.shutdown()


def leave_registration(game):
    """Undoes a registration and what followed it: a world, the systems and component
    kinds it registered, the entities, the content data and the stash's contents. A later
    registration would build them again, and a later package reuses their ids."""
    from vardo.world import World
    if World.get() is not None:
        World.reset()
    game.network.reset()
    game.reset()
    game.content.discover("no such folder")


@pytest.fixture
def game():
    """The module's manager after a registration; the registration, a world, the
    contents and the role undone afterwards."""
    game = vardo.game
    vardo.subsystem.registration(game)
    yield game
    leave_registration(game)


@pytest.fixture
def new_entity(game, tmp_path):
    """Entities of a content without components, held by the entity manager."""
    ids = itertools.count(700)

    def make():
        number = next(ids)
        path = tmp_path / f"hero{number}.ce"
        path.write_text("import types, vardo\n"
                        "vardo.game.entity.associate(types.SimpleNamespace(name='hero', components=[],\n"
                        "    _onCreate=None, _onDestroy=None))\n")
        # Only a host makes entities; the tests go on in the role they had.
        hosting = game.network.isHost()
        game.network.setupPassthrough()
        made = game.entity.create(Content(number, "heroes", str(path)))
        if not hosting:
            game.network.reset()
        return made

    return make


_item_ids = itertools.count(900)


@pytest.fixture
def kind(game, tmp_path):
    """Prototype entities of item contents, registered in the game's content stash."""

    def make(name, components):
        number = next(_item_ids)
        path = tmp_path / f"{name}{number}.ce"
        path.write_text("import types, vardo\n"
                        f"vardo.game.entity.associate(types.SimpleNamespace(name={name!r},\n"
                        f"    components=[{components}], _onCreate=None, _onDestroy=None))\n")
        content = Content(number, "items", str(path))
        game.content.getContents()[number] = content
        return game.entity.getContentEntity(content)

    return make


@pytest.fixture
def core_run(tmp_path, monkeypatch):
    """A hosting game in a run folder beside the engine's core package; returns the game.
    A world it makes, the hosting, the contents and the package's modules are undone
    afterwards."""
    source = pathlib.Path(os.environ.get("VD_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
    (tmp_path / "mods").mkdir()
    (tmp_path / "mods" / "core").symlink_to(source / "mods" / "core")
    monkeypatch.chdir(tmp_path)
    monkeypatch.syspath_prepend(str(tmp_path / "mods"))
    game = vardo.game
    game.network.setupPassthrough()
    yield game
    leave_registration(game)
    # The package's modules leave with the run folder.
    for name, module in list(sys.modules.items()):
        if str(getattr(module, "__file__", None) or "").startswith(str(tmp_path)):
            del sys.modules[name]


@pytest.fixture
def package_run(core_run, tmp_path, request):
    """core_run with more packages: package_run("mods/brick", ...) links each package folder
    (relative to where pytest was started) beside core and returns the game. A world made
    afterwards loads them with core; their modules are undone with core's."""

    def link(*folders):
        for folder in folders:
            source = pathlib.Path(request.config.invocation_params.dir, folder).resolve()
            assert (source / "__init__.py").is_file(), f"{source} is not a package folder"
            (tmp_path / "mods" / source.name).symlink_to(source)
        return core_run

    return link


@pytest.fixture
def world(core_run):
    """A hosted world of 512 x 256 tiles on the engine's core package; undone afterwards."""
    from vardo.util import TileVector
    from vardo.world import World
    return World.create(game=core_run, name="Meadow", size=TileVector(512, 256))
