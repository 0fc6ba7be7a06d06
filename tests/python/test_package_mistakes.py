"""A new modder's mistakes in a package of their own: each is told in one record that names
the package, the file and line, and what happens next; the game starts all the same."""
import os
import pathlib
import subprocess
import sys

import pytest

import vardo
from vardo.util import TileVector
from vardo.world import World

SOURCE = pathlib.Path(os.environ.get("VD_SOURCE_DIR", pathlib.Path(__file__).parents[2]))

INFO = "title = 'Brick'\nauthor = 'Ada'\ndescription = 'A brick tile'\nversion = 1\n"
BRICK = ("from core.tiles.kinds import tile\n"
         "tile('brick', 'mods/brick/tiles/brick.png', durability=40)\n")

# A brick drawn with the core package's stone picture.
STONY = BRICK.replace("mods/brick/tiles/brick.png", "mods/core/tiles/stone.png")

# What each mistake leaves in the package, and the one record it gives, if any.
MISTAKES = {
    "no priority": (
        {"__init__.py": INFO},
        "WARN|Package brick has no priority: it is not loaded"),
    "syntax error in the package's information": (
        {"__init__.py": INFO + "priority = 1\nextra = (\n"},
        "WARN|Failed to load package information of brick: SyntaxError: '(' was never closed "
        "(mods/brick/__init__.py, line 6): the package is not loaded"),
    "error raised by the package's information": (
        {"__init__.py": INFO + "priority = 1\n\n\nversion = undefined\n"},
        "WARN|Failed to load package information of brick: NameError: name 'undefined' is not defined "
        "(mods/brick/__init__.py, line 8): the package is not loaded"),
    "syntax error in a content file": (
        {"__init__.py": INFO + "priority = 1\n", "tiles/brick.ce": BRICK.replace("40)", "40")},
        "ERROR|Failed to load components for content \"mods/brick/tiles/brick.ce\" of package brick: "
        "SyntaxError: '(' was never closed (mods/brick/tiles/brick.ce, line 2): the content is not loaded"),
    "missing picture": (
        {"__init__.py": INFO + "priority = 1\n", "tiles/brick.ce": BRICK},
        "ERROR|The content brick of package brick (mods/brick/tiles/brick.ce, line 2): could not open "
        "mods/brick/tiles/brick.png: the content brick has no picture and is drawn as a placeholder"),
    "error raised by the registration": (
        {"__init__.py": INFO + "priority = 1\n", "tiles/brick.ce": STONY,
         "registration.py": "import vardo\n\ndef register():\n    vardo.game.registerSystem('bricks', undefined)\n"},
        "ERROR|Failed to register module brick.registration of package brick: NameError: name 'undefined' is not "
        "defined (mods/brick/registration.py, line 4): its register is skipped"),
    # The registration module is optional.
    "no registration module": (
        {"__init__.py": INFO + "priority = 1\n", "tiles/brick.ce": STONY},
        None),
}


@pytest.mark.parametrize("mistake", MISTAKES)
def test_a_mistake_in_a_package_is_one_plain_record_and_the_game_starts(core_run, log_lines, tmp_path, mistake):
    files, record = MISTAKES[mistake]
    for name, text in files.items():
        (tmp_path / "mods" / "brick" / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / "mods" / "brick" / name).write_text(text)

    world = World.create(core_run, "Bricks", TileVector(512, 256))

    assert world is not None and core_run.content.get("dirt") is not None
    told = [line for line in log_lines() if not line.startswith(("DEBUG|", "INFO|"))]
    assert told == ([record] if record else []), "\n".join(log_lines())
    assert not any(line.startswith("FATAL|") or "std::exception" in line for line in log_lines())
    # What the record says follows is what the game did.
    brick = core_run.content.get("brick")
    package_loaded = record is None or "package is not loaded" not in record and "no priority" not in record
    assert (brick is not None) == package_loaded
    if brick is not None:
        assert (brick.getEntity() is not None) == ("content is not loaded" not in (record or ""))


def write_package(folder, files):
    for name, text in files.items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_text(text)


@pytest.mark.parametrize("mistake", [mistake for mistake, (files, record) in MISTAKES.items() if record])
def test_each_mistake_is_told_once_over_a_menu_start_and_two_new_worlds(core_run, log_lines, tmp_path, mistake):
    files, record = MISTAKES[mistake]
    write_package(tmp_path / "mods" / "brick", files)
    # What the menu does when it opens: a scan of the packages and a registration.
    core_run.content.discover("mods")
    vardo.subsystem.registration(core_run)
    for name in ("Bricks", "Stones"):
        assert World.create(core_run, name, TileVector(512, 256)) is not None
        World.reset()

    told = [line for line in log_lines() if not line.startswith(("DEBUG|", "INFO|"))]
    assert told == [record], "\n".join(log_lines())


def test_a_tile_whose_picture_is_missing_stays_solid_where_it_is_placed(core_run, log_lines, tmp_path):
    from vardo import Entity
    from vardo.component import Physics, Render
    from vardo.graphic import SpriteFrame
    from vardo.util import Vector
    from vardo.world.realm import Layer, TileSegment
    files, record = MISTAKES["missing picture"]
    write_package(tmp_path / "mods" / "brick", files)
    world = World.create(core_run, "Bricks", TileVector(512, 256))
    brick = core_run.content.get("brick")
    # A floor of bricks in row 20, under columns 8 to 15.
    ground = world.realm.layers[Layer.Ground]
    for x in range(8, 16):
        position = ground.getTilePosition(TileVector(x, 20))
        if position.segment not in ground.tiles:
            ground.tiles[position.segment] = TileSegment()
        ground.setTile(position, brick.getId())
    assert ground.isSolid(ground.getTilePosition(TileVector(12, 20)))
    # A box dropped over the floor comes to rest on it.
    box = Entity("box", 9000, None)
    picture = Render("mods/core/tiles/stone.png")
    picture.data.frames.append(SpriteFrame(0, 0, 16, 16))
    core_run.render.create(box, "render", picture)
    box.setPosition(Vector(12 * 16, 15 * 16))
    core_run.getSubsystem("physics").create(box, "physics", Physics())
    world.realm.add(box)
    for _ in range(200):
        world.realm.physics.update(time=15)
    body = box.get("physics").getWorldBody()
    assert body.top + body.height <= 20 * 16, body
    assert body.top + body.height > 20 * 16 - 2, body
    # The one record names the package, the content file and line, and the missing picture.
    told = [line for line in log_lines() if not line.startswith(("DEBUG|", "INFO|"))]
    assert told == [record], "\n".join(log_lines())


@pytest.mark.skipif(os.path.exists("/dev/snd"), reason="this machine has a sound device")
def test_a_host_without_a_sound_device_keeps_its_log_short_at_the_default_settings(tmp_path):
    """Two seconds of frames with a sound each frame: the default log.conf's file gets the
    start's few lines, none per sound."""
    (tmp_path / "mods").mkdir()
    (tmp_path / "mods" / "core").symlink_to(SOURCE / "mods" / "core")
    (tmp_path / "log.conf").write_text((SOURCE / "log.conf").read_text())
    script = """
import sys
sys.path.insert(0, "mods")
import vardo
from vardo.util import TileVector
from vardo.world import World
game = vardo.game
game.network.setupServer(0, "")
World.create(game, "Quiet", TileVector(512, 256))
frames = [0]
def update(frameTime):
    frames[0] += 1
    game.audio.play("mods/core/audio/sfx/ui/drop.ogg")
    if frames[0] == 120:
        game.exit()
game.onUpdate.listen(update)
vardo.run()
print("frames", frames[0])
"""
    env = {key: value for key, value in os.environ.items() if not key.startswith("ALSOFT_")}
    env.update(PULSE_SERVER="unix:/nonexistent/vorn-test", JACK_DEFAULT_SERVER="vorn-test-none",
               PYTHONPATH=str(pathlib.Path(vardo.__file__).parent))
    ran = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, env=env, capture_output=True, text=True,
                         timeout=120)
    assert ran.returncode == 0, ran.stderr[-3000:]
    assert "frames 120" in ran.stdout
    lines = (tmp_path / "vorn.log").read_text().splitlines()
    assert sum("No sound device was found" in line for line in lines) == 1
    assert not any(" DEBUG " in line or " TRACE " in line for line in lines), "\n".join(lines)
    assert len(lines) <= 15, "\n".join(lines)


def test_a_saved_world_whose_package_broke_since_names_it_in_one_error(core_run, log_lines, tmp_path):
    """The world's own record keeps the package (its tiles keep their kinds); the broken
    information is told once, at ERROR, where the package's registration fails."""
    brick = tmp_path / "mods" / "brick"
    (brick / "tiles").mkdir(parents=True)
    (brick / "__init__.py").write_text(INFO + "priority = 1\n")
    (brick / "tiles" / "brick.ce").write_text(STONY)
    World.create(core_run, "Bricks", TileVector(512, 256)).save(False)
    World.reset()
    (brick / "__init__.py").write_text(INFO + "priority = 1\nextra = (\n")
    for name in [name for name in sys.modules if name == "brick" or name.startswith("brick.")]:
        del sys.modules[name]
    before = len(log_lines())

    assert World.load(core_run, "worlds/Bricks") is not None

    told = [line for line in log_lines()[before:] if not line.startswith(("DEBUG|", "INFO|"))]
    assert told == ["ERROR|Failed to register module brick.registration of package brick: SyntaxError: "
                    "'(' was never closed (mods/brick/__init__.py, line 6): its register is skipped"]
