"""A component kind written in script, as a mod defines one: its definition, its factory,
its per-step history on the host, and its errors."""
import gc
import weakref

import __main__
import pytest

import vardo
from vardo.package import Content
from vardo.component import Component, ComponentDefinition, ComponentFactory
from vardo.io import DataStream
from vardo.log import Log

LAST_STEP = 4294967295


@pytest.fixture
def records(log_lines):
    """The log records written while the test runs, as "LEVEL|message" lines."""
    return log_lines


@pytest.fixture
def game():
    game = vardo.game
    game.entity.reset()
    game.registerCoreSubsystems()
    yield game
    game.network.reset()
    game.entity.reset()


class Bloom(ComponentDefinition):
    def __init__(self, petals=5):
        ComponentDefinition.__init__(self)
        self.petals = petals

    def getType(self):
        return "bloom"


def bloom_kind(game):
    """The component class, with the type id the entity manager hands out."""

    class BloomComponent(Component):
        TYPE = "bloom"
        CID = game.entity.requestCid("bloom", Bloom)
        VERSION = 1

        def __init__(self, definition):
            Component.__init__(self)
            self.petals = definition.petals
            self.history = {}
            self.frames = []
            self.freeze()

        def save(self, step):
            self.history[step] = self.petals

        def restore(self, step):
            self.petals = self.history[max(s for s in self.history if s <= step)]

        def write(self, stream):
            stream.writeInt32(self.petals)

        def update(self, frameTime):
            self.frames.append(frameTime)
            if self.petals < 0:
                raise ValueError("wilted")

    return BloomComponent


def content_file(tmp_path, name, petals):
    path = tmp_path / f"{name}.ce"
    path.write_text(
        "import types, vardo\n"
        f"vardo.game.entity.associate(types.SimpleNamespace(name={name!r}, components=[Bloom({petals})],\n"
        "    _onCreate=None, _onDestroy=None))\n"
    )
    return path


def test_script_kind_made_by_a_factory_is_dirtied_saved_and_restored_by_step(game, tmp_path, records):
    BloomComponent = bloom_kind(game)
    assert BloomComponent.CID == 1001
    made = []

    def make(entity, key, definition):
        component = BloomComponent(definition)
        entity.add(component)
        made.append((entity.id, key))
        return component

    game.registerComponent("bloom", ComponentFactory.create(make))
    __main__.Bloom = Bloom
    game.network.setupPassthrough()
    rose = game.entity.create(Content(20, "garden", str(content_file(tmp_path, "rose", 5))))
    bloom = rose.bloom
    assert isinstance(bloom, BloomComponent) and bloom is rose.get("bloom") is rose.get(1001)
    assert made == [(255, "bloom")] and bloom.getParent() == rose
    assert bloom.isDirty()

    # The end of a step: replication cleans it, which saves the step's state.
    bloom.clean()
    assert not bloom.isDirty() and bloom.history == {0: 5}
    # A change on the host: the state before it is kept under the previous step, once.
    bloom.dirty()
    bloom.petals = 8
    bloom.dirty()
    assert bloom.isDirty() and bloom.history == {0: 5, LAST_STEP: 5}
    bloom.clean()
    assert bloom.history == {0: 8, LAST_STEP: 5}
    bloom.restore(LAST_STEP)
    assert bloom.petals == 5
    bloom.restore(0)
    assert bloom.petals == 8

    # A script kind without pack packs nothing, whatever its write does.
    stream = DataStream()
    bloom.pack(stream)
    assert stream.size() == 0

    # On a client marking dirty does nothing at all.
    game.network.reset()
    bloom.dirty()
    assert not bloom.isDirty() and bloom.history == {0: 8, LAST_STEP: 5}

    # An update that raises is logged with its context, and the frame goes on.
    game.network.setupPassthrough()
    tulip = game.entity.create(Content(21, "garden", str(content_file(tmp_path, "tulip", -1))))
    game.getSubsystem("basic").update(16)
    assert bloom.frames == [16] and tulip.bloom.frames == [16]
    failures = [line for line in records() if "Error updating component" in line]
    assert len(failures) == 1 and failures[0].startswith("ERROR|") and "wilted" in failures[0]


def test_a_destroyed_script_component_is_freed(game, tmp_path):
    BloomComponent = bloom_kind(game)
    destroyed = []

    class Fading(BloomComponent):
        def destroy(self):
            destroyed.append(self.petals)

    def make(entity, key, definition):
        component = Fading(definition)
        entity.add(component)
        return component

    game.registerComponent("bloom", make)
    __main__.Bloom = Bloom
    game.network.setupPassthrough()
    lily = game.entity.create(Content(22, "garden", str(content_file(tmp_path, "lily", 3))))
    alive = weakref.ref(lily.bloom)
    game.entity.destroy(lily)
    del lily
    gc.collect()
    assert destroyed == [3]
    assert alive() is None


def test_script_component_attributes_and_kind_names():
    class Leaf(Component):
        TYPE = "leaf"
        CID = 1500
        VERSION = 2

    leaf = Leaf()
    assert (leaf.getType(), leaf.getCid(), leaf.getVersion()) == ("leaf", 1500, 2)
    leaf.colour = "green"
    leaf.freeze()
    leaf.colour = "brown"
    with pytest.raises(TypeError, match=r"Tried to set an invalid attribute \(size\)"):
        leaf.size = 3
    # The names are read once, when the component is made.
    Leaf.TYPE = "other"
    assert leaf.getType() == "leaf"

    class Nameless(Component):
        CID = 1501
        VERSION = 1

    with pytest.raises(AttributeError):
        Nameless()

    class TooLarge(Component):
        TYPE = "large"
        CID = 70000
        VERSION = 1

    with pytest.raises(OverflowError):
        TooLarge()


def test_definitions_set_their_declared_attributes_only():
    bloom = Bloom()
    bloom.set(["petals", "colour"], {"petals": 9})
    assert bloom.petals == 9
    bloom.set("petals", {"petals": 4})
    assert bloom.petals == 4
    with pytest.raises(AttributeError, match=r"Trying to set invalid attribute \(colour\) on bloom"):
        bloom.set(["petals", "colour"], {"petals": 2, "colour": "red"})
    assert bloom.petals == 2 and not hasattr(bloom, "colour")
    with pytest.raises(TypeError):
        bloom.set(["petals", 5], {"petals": 1})
    assert bloom.petals == 1

    assert not bloom.isFrozen
    bloom.scent = "sweet"
    bloom.freeze()
    assert bloom.isFrozen
    bloom.scent = "faint"
    with pytest.raises(TypeError, match="Tried to set an invalid attribute."):
        bloom.thorns = True

    # Engine definitions are frozen from birth; a script definition needs getType.
    event = vardo.component.Event()
    assert event.isFrozen and event.getType() == "event"
    with pytest.raises(TypeError):
        event.thorns = True
    with pytest.raises(RuntimeError):
        ComponentDefinition().getType()


def test_factories():
    calls = []

    class Leaf(Component):
        TYPE, CID, VERSION = "leaf", 1500, 1

    leaf = Leaf()
    entity = vardo.Entity("tree", 300, None)
    definition = Bloom()
    factory = ComponentFactory.create(lambda *args: calls.append(args) or leaf)
    assert factory(entity, "leaf", definition) is leaf
    assert calls == [(entity, "leaf", definition)]
    assert ComponentFactory.create(lambda *args: None)(entity, "leaf", definition) is None
    with pytest.raises(TypeError):
        ComponentFactory.create(lambda *args: 5)(entity, "leaf", definition)
    with pytest.raises(RuntimeError):
        ComponentFactory()


def test_script_subsystems(records, tmp_path):
    class Garden(vardo.subsystem.Subsystem):
        def __init__(self):
            vardo.subsystem.Subsystem.__init__(self)
            self.created = []

        def create(self, entity, key, definition):
            self.created.append((entity.id, key, definition.petals))

    vardo.game.registerCoreSubsystems()
    garden = Garden()
    garden.season = "spring"
    garden.freeze()
    garden.season = "summer"
    with pytest.raises(TypeError):
        garden.weather = "rain"
    with pytest.raises(TypeError):
        vardo.game.timer.weather = "rain"

    manager = vardo.game.entity
    manager.reset()
    vardo.game.registerSubsystem(garden, "garden", ["bloom", "fern"])
    __main__.Bloom = Bloom
    try:
        prototype = manager.getContentEntity(Content(23, "garden", str(content_file(tmp_path, "moss", 7))))
        manager.addComponent(prototype, Bloom(9))
        assert garden.created == [(0, "bloom", 7), (0, "bloom", 9)]
        assert vardo.game.getSubsystem("garden") is garden
        # A missing operation is logged at every engine call (clear, once per key); the
        # engine goes on. A script calling it gets the error itself.
        manager.reset()
        assert len([line for line in records() if line.startswith("ERROR|Subsystem error")]) == 2
        with pytest.raises(RuntimeError):
            garden.update(16)
    finally:
        vardo.game.unregisterSubsystem("garden")
        manager.reset()


def test_the_generic_system_finds_an_entity_by_any_pointer_a_script_hands_in(game, tmp_path):
    """Every script call converts the entity anew; each one must reach the same entry."""
    BloomComponent = bloom_kind(game)

    def make(entity, key, definition):
        component = BloomComponent(definition)
        entity.add(component)
        return component

    game.registerComponent("bloom", make)
    __main__.Bloom = Bloom
    basic = game.getSubsystem("basic")
    game.network.setupPassthrough()

    # Made by the engine, dropped by a script.
    rose = game.entity.create(Content(23, "garden", str(content_file(tmp_path, "rose", 5))))
    basic.remove(rose)
    # Made and dropped by a script.
    stone = vardo.Entity("stone", 400, None)
    basic.create(stone, "bloom", Bloom(2))
    assert len(stone.bloom.frames) == 0
    basic.remove(stone)

    basic.update(16)
    assert rose.bloom.frames == [] and stone.bloom.frames == []


def test_engine_errors_reach_scripts_with_their_message(game, tmp_path):
    game.network.reset()  # a client
    with pytest.raises(RuntimeError, match="^Tried to create entity on client with content id: 24$"):
        game.entity.create(Content(24, "garden", str(content_file(tmp_path, "moss", 1))))
