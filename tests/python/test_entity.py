"""Entities, entity sets, contents and events as a modder's script sees them."""
import pytest

import vardo
from vardo import Entity, EntitySet
from vardo.component import Component, Event
from vardo.package import Content


class Bark(Component):
    TYPE, CID, VERSION = "bark", 1100, 1


class Render(Component):
    TYPE, CID, VERSION = "render", 5, 1


def test_components_by_key_and_type_id():
    tree = Entity("tree", 300, Content(12, "core", "mods/core/tree.ce"))
    bark = Bark()
    tree.add(bark)
    assert tree.has("bark") and tree.has(1100) and not tree.has("leaf") and not tree.has(7)
    assert tree.get("bark") is bark and tree.get(1100) is bark and tree.bark is bark
    assert "bark" in tree.components and len(tree.components) == 1
    assert bark.getParent() == tree
    with pytest.raises(KeyError):
        tree.get("leaf")
    with pytest.raises(KeyError):
        tree.get(7)
    # "render" is the render component only: a component merely keyed so is not it.
    tree.add(Render())
    assert tree.render is None and tree.getRender() is None
    with pytest.raises(AttributeError):
        tree.leaf
    with pytest.raises(TypeError):
        tree.height = 3
    tree.remove(bark)
    tree.remove("render")
    tree.remove("never there")
    assert len(tree.components) == 0
    assert tree.getPosition().x == 0 and tree.getPosition().y == 0
    tree.setPosition(vardo.util.Vector(4, 5))
    assert tree.getPosition().x == 0


def test_identity_goes_by_id():
    content = Content(12, "core", "mods/core/tree.ce")
    a, b, c = Entity("a", 300, content), Entity("b", 300, None), Entity("c", 301, content)
    assert a == b and not a != b and a != c and hash(a) == hash(b)
    assert repr(a) == "<Entity(id=300, contentId=12, name='a')>"

    class Tree(Entity):
        pass

    assert repr(Tree("oak", 302, content)) == "<Tree(id=302, contentId=12, name='oak')>"
    assert a.name == "a" and a.id == 300 and a.content == content and a.layer == 0
    assert not a.isContentEntity() and Entity("proto", 0, content).isContentEntity()
    assert a.realm is None and not a.hasRealm()


def test_entity_sets():
    a, b, c = Entity("a", 300, None), Entity("b", 300, None), Entity("c", 301, None)
    entities = EntitySet()
    entities.add(a)
    entities.add(b)
    assert len(entities) == 1 and b in entities and c not in entities
    assert 5 not in entities and "a" not in entities
    entities[c] = a
    assert c in entities and len(entities) == 2
    assert entities[Entity("again", 301, None)].name == "c"
    with pytest.raises(TypeError, match="Invalid assignment"):
        entities[a] = 5
    with pytest.raises(TypeError, match="Invalid index type"):
        entities[5]
    with pytest.raises(RuntimeError, match="Slicing not supported"):
        entities[0:1]
    del entities[Entity("gone", 300, None)]
    with pytest.raises(KeyError):
        entities[a]
    assert [entity.id for entity in entities] == [301]
    entities.clear()
    assert len(entities) == 0


def test_destroy_tells_listeners_once():
    told = []
    tree = Entity("tree", 300, None)
    tree.onDestroyed.listen(lambda entity, unload: told.append((entity.id, unload)))
    tree.destroy()
    tree.destroy(unload=True)
    assert told == [(300, False)] and tree.isDestroyed()
    # A destroyed entity keeps what it had.
    assert tree.name == "tree"


def test_contents():
    stone = Content(id=5, package="core", path="mods/core/items/Stone.CE")
    assert (stone.id, stone.getId(), stone.getName(), stone.getPackage()) == (5, 5, "Stone", "core")
    assert stone.getEntity() is None and stone.entity is None
    assert stone == Content(5, "other", "elsewhere/else.ce") and stone != Content(6, "core", "mods/core/items/Stone.CE")
    names = {"a.b.ce": "a.b", ".ce": "", "rock.txt": "", "rock": "", "deep/er/Moss.Ce": "Moss", "..": ""}
    for path, name in names.items():
        assert Content.nameFromPath(path) == name, path
    odd = Content(7, "core", 'mods/"q"&a.ce')
    assert repr(odd) == '<Content( id=7, name="q"&a, path="mods/&"q&"&&a.ce")>'


def test_event_definitions():
    definition = Event()
    definition["bloom"].listen(print)
    assert "bloom" in definition.events and len(definition.events) == 1
    definition.events = vardo.component.EventMap()
    assert len(definition.events) == 0


def test_kinds_registry():
    manager = vardo.game.entity
    manager.reset()
    assert manager.requestCid("bloom", Bark) == 1001
    assert manager.requestCid(componentType="wilt", definition=Render) == 1002
    assert manager.hasDefinition("bloom") and manager.hasDefinition(cid=1002)
    assert manager.getDefinition(type="wilt") is Render and manager.getDefinition(1001) is Bark
    assert not manager.hasDefinition("never") and manager.getDefinition("never") is None
    manager.reset()
    assert manager.requestCid("wilt", Render) == 1001
    assert manager.hasDefinition("bloom") and not manager.hasDefinition(1002)
    with pytest.raises(TypeError):
        manager.extra = 1
    manager.reset()


def test_content_files_are_read_by_the_engine(game, tmp_path, new_entity):
    game.network.setupPassthrough()
    missing = Content(720, "heroes", str(tmp_path / "gone.ce"))
    with pytest.raises(ValueError, match="gone.ce"):
        game.entity.create(missing)
    # A NUL byte is a script error of that file, not the end of its text.
    broken = tmp_path / "broken.ce"
    broken.write_bytes(b"import vardo\n\0garbage(\n")
    with pytest.raises(RuntimeError, match="Failed to load components for content"):
        game.entity.create(Content(721, "heroes", str(broken)))
    # The file's own encoding declaration holds.
    latin = tmp_path / "latin.ce"
    latin.write_bytes(b"# -*- coding: latin-1 -*-\nimport types, vardo\n"
                      b"vardo.game.entity.associate(types.SimpleNamespace(name='h\xe9ro', components=[],\n"
                      b"    _onCreate=None, _onDestroy=None))\n")
    assert game.entity.create(Content(722, "heroes", str(latin))).name == "h\u00e9ro"
    assert new_entity().name == "hero"
