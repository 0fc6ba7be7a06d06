"""Packages, the package list and the content stash as a modder's script uses them."""
import importlib
import os
import sys

import pytest

import vardo
from vardo.io import DataStream
from vardo.package import Content, ContentStash, CorePackageLoading, Package, PackageList

NONE = getattr(CorePackageLoading, "None")  # a keyword in Python 3


@pytest.fixture
def mods(tmp_path, monkeypatch):
    """A working folder whose "mods" holds core (0), stones (1) and ores (5)."""
    root = tmp_path / "mods"
    for name, priority in (("core", 0), ("stones", 1), ("ores", 5)):
        (root / name / "tiles").mkdir(parents=True)
        (root / name / "__init__.py").write_text(
            f"title = '{name.title()}'\nauthor = 'Ada'\ndescription = 'All {name}'\n"
            f"version = 2\npriority = {priority}\n")
    for path in ("core/tiles/dirt.ce", "stones/tiles/granite.ce", "ores/tiles/dirt.ce"):
        (root / path).write_text(
            "import vardo\n"
            "class _Content:\n"
            f"    name = {os.path.basename(path)[:-3]!r}\n"
            "    components = []\n"
            "    _onCreate = None\n"
            "    _onDestroy = None\n"
            "vardo.game.entity.associate(_Content())\n")
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(sys, "dont_write_bytecode", True)
    sys.path.insert(0, str(root))
    yield root
    sys.path.remove(str(root))
    for name in ("core", "stones", "ores"):
        sys.modules.pop(name, None)
    importlib.invalidate_caches()


def names(packages):
    return [p.getName for p in packages]


def test_package_list_orders(mods):
    packages = PackageList()
    packages.discover("mods")
    assert names(packages.getOrdered()) == ["core", "stones", "ores"]
    assert names(packages.getOrdered(coreLoading=CorePackageLoading.Last)) == ["stones", "ores", "core"]
    assert names(packages.getOrdered(NONE)) == ["stones", "ores"]
    assert vardo.package.First == CorePackageLoading.First and int(vardo.package.Last) == 2

    # The order handed out is a copy.
    first = packages.getOrdered()
    del first[0]
    assert len(packages.getOrdered()) == 3

    ores = packages.getPackage("ores")
    assert packages.hasPackage("ores") and not packages.hasPackage("gems")
    with pytest.raises(KeyError):
        packages.getPackage("gems")
    packages.disablePackage(ores)
    assert not ores.isEnabled() and ores.priority == -1
    assert names(packages.getOrdered(NONE)) == ["stones"]
    packages.setPriority(ores, 0)
    assert names(packages.getOrdered(NONE)) == ["ores", "stones"]
    with pytest.raises((OverflowError, TypeError)):
        packages.setPriority(ores, -1)
    with pytest.raises(TypeError):
        packages.sorted = True


def test_package_face(mods):
    stones = PackageList()
    stones.discover("mods")
    package = stones.getPackage("stones")
    assert (package.getName, package.title, package.getAuthor, package.getDescription) == \
        ("stones", "Stones", "Ada", "All stones")
    assert (package.version, package.priority, package.path) == (2, 1, os.path.join("mods", "stones"))
    assert package.isEnabled() and package.validate()
    assert package.has("granite") and not package.has("dirt")
    assert package.get("dirt") is None
    contents = package.getContents()
    assert [e.key() for e in contents] == ["granite"]
    del contents["granite"]
    assert package.has("granite")
    with pytest.raises(AttributeError):
        package.title = "Other"
    with pytest.raises(TypeError):
        package.colour = "grey"

    stream = DataStream()
    package.write(stream)
    copy = Package()
    copy.read(stream)
    assert copy.getName == "stones" and copy.priority == 1
    assert copy.get("granite").getId() == package.get("granite").getId()


def test_stash_finds_content_by_id_and_name(mods):
    stash = ContentStash()
    stash.discover(packagePath="mods")
    contents = stash.getContents()
    assert sorted(e.key() for e in contents) == [5, 6, 7]
    dirt = stash.get("dirt")
    assert dirt.getPath() == os.path.join("mods", "ores", "tiles", "dirt.ce")  # ores hides core
    assert stash.get("core:dirt").getPackage() == "core"
    assert stash.get(contentId=dirt.getId()) == dirt
    assert stash.get("stones:dirt") is None and stash.get(1) is None and stash.get("") is None

    # The id map is the stash's own.
    del contents[dirt.getId()]
    assert stash.get(dirt.getId()) is None
    with pytest.raises(KeyError, match="Invalid key"):
        contents[99]
    with pytest.raises(TypeError, match="Invalid assignment"):
        contents[99] = "dirt"
    contents[99] = Content(id=99, package="ores", path="mods/ores/tiles/dirt.ce")
    assert stash.get(99).getName() == "dirt"
    with pytest.raises(TypeError):
        stash.favourite = dirt


def test_stash_written_and_read_back(mods):
    saved = ContentStash()
    saved.discover("mods")
    stream = DataStream()
    saved.write(stream)
    granite = saved.get("granite").getId()

    (mods / "stones" / "tiles" / "basalt.ce").write_text("")
    loaded = ContentStash()
    loaded.read(stream)
    assert loaded.get(granite).getName() == "granite"
    assert loaded.get("basalt").getId() == 8
    assert loaded.validate()

    reference = DataStream()
    loaded.writeContent(loaded.get("basalt"), reference)
    loaded.packContent(None, reference)
    assert loaded.loadContent(reference).getName() == "basalt"
    assert loaded.unpackContent(reference) is None


def test_stash_refuses_content_outside_mods(mods, tmp_path):
    (tmp_path / "evil.ce").write_text("import os\nos.remove('precious')\n")
    stream = DataStream()
    stream.writeUint32(1)
    for field in ("mods/core", "core"):
        stream.writeString(field)
    stream.writeUint32(1)
    stream.writeBool(True)
    stream.writeUint32(1)
    stream.writeUint32(5)
    stream.writeString(str(tmp_path / "evil.ce"))
    stash = ContentStash()
    stash.discover("mods")
    with pytest.raises(ValueError, match="mods"):
        stash.unpack(stream)
    assert stash.get("stones:granite") is not None


def test_core_package_contents_load():
    """The engine's own core package: every content file builds its content entity."""
    game = vardo.game
    sys.path.insert(0, "mods")
    try:
        game.content.discover("mods")
        assert game.content.getPackages().hasPackage("core")
        game.content.populateContentEntities(game.entity)
        for name in ("dirt", "stone", "player"):
            content = game.content.get("core:" + name)
            assert content.entity is not None, name
            assert game.entity.getContentEntity(contentName=name).name == name
        with pytest.raises(KeyError, match="Cannot get entity for empty content."):
            game.entity.getContentEntity("no such content")
    finally:
        sys.path.remove("mods")
        game.entity.reset()
        game.content.discover("no such folder")  # empties it


def test_a_module_file_directly_in_mods_serves_its_dotted_package_folder(mods):
    (mods / "gems.py").write_text("title = 'Gems'\nauthor = 'Ada'\ndescription = 'Shiny'\nversion = 3\npriority = 2\n")
    (mods / "gems.pack" / "tiles").mkdir(parents=True)
    try:
        packages = PackageList()
        packages.discover("mods")
        assert "gems.pack" in names(packages.getOrdered())
        assert packages.getPackage("gems.pack").title == "Gems"
    finally:
        sys.modules.pop("gems", None)


def test_a_module_outside_mods_is_refused_before_it_runs(mods, tmp_path, log_lines):
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (elsewhere / "wanderer.py").write_text(
        "open('ran.txt', 'w').close()\n"
        "title = 'W'\nauthor = 'A'\ndescription = ''\nversion = 1\npriority = 3\n")
    (mods / "wanderer").mkdir()
    sys.path.append(str(elsewhere))
    try:
        packages = PackageList()
        packages.discover("mods")
        assert "wanderer" not in names(packages.getOrdered())
        assert not (tmp_path / "ran.txt").exists()
        assert any("the module wanderer is not a package under mods" in line for line in log_lines())
    finally:
        sys.path.remove(str(elsewhere))
        sys.modules.pop("wanderer", None)
