"""Equipment as content uses it: attributes that combine up to their limit, names changed
by the best attribute, the saved form read back through the registered attribute types,
and the equipment system's prototypes and instances."""
import itertools
import struct

import pytest

import vardo
from vardo.component import Equipment, EquipmentComponent, PotentialAttribute, PotentialAttributeList
from vardo.io import DataStream
from vardo.package import Content

from streams import raw

_ids = itertools.count(1300)


class Plain:
    name = "plain"

    def __init__(self, quality=0, type="plain"):
        self.quality, self.type = quality, type

    def modifyName(self, name):
        return f"{name} of {self.quality}"


class Fire:
    """A combinable attribute: accepts when asked to, and leaves the list when told to."""
    name = "fire"

    def __init__(self, accepts=True, leaves=False, power=1):
        self.accepts, self.leaves, self.power = accepts, leaves, power

    def canCombine(self, other):
        return self.accepts

    def combine(self, other):
        self.power += other.power
        return self.leaves


@pytest.fixture
def content(game, tmp_path):
    """Registers a content whose components are given as script text; hooks are passed
    through the game's data dictionary. Returns the content."""

    def make(name, components, **hooks):
        number = next(_ids)
        game.data.update(hooks)
        path = tmp_path / f"{name}{number}.ce"
        path.write_text("import types, vardo\n"
                        "hooks = vardo.game.data\n"
                        f"vardo.game.entity.associate(types.SimpleNamespace(name={name!r},\n"
                        f"    components=[{components}], _onCreate=None, _onDestroy=None))\n")
        made = Content(number, "gear", str(path))
        game.content.getContents()[number] = made
        return made

    return make


@pytest.fixture
def hosting(game):
    game.network.setupPassthrough()
    yield game
    game.network.reset()


@pytest.fixture
def helmet(hosting, content):
    """A new unique helmet instance's equipment component."""
    made = content("helmet", "vardo.component.Item(unique=True), vardo.component.Equipment(slot='head')")
    return hosting.getSubsystem("equipment").create(made, 60).equipment


@pytest.mark.parametrize("limit, before, ignoreMax, after_limit, after_count", [
    (2, 0, False, 2, 1),
    (2, 2, False, 2, 3),   # M + 1 attributes fit
    (2, 3, False, 2, 3),
    (2, 3, True, 3, 4),
    (2, 5, True, 3, 5),
    (2, 1, True, 2, 2),
])
def test_the_limit_and_ignore_max(helmet, limit, before, ignoreMax, after_limit, after_count):
    helmet.maxAttributes = before
    for _ in range(before):
        helmet.addAttribute(Plain())
    helmet.maxAttributes = limit
    helmet.addAttribute(Plain(), ignoreMax=ignoreMax)
    assert (helmet.maxAttributes, len(helmet.getAttributes())) == (after_limit, after_count)


def test_is_full_at_one_more_than_the_limit(helmet):
    helmet.maxAttributes = 2
    full = []
    for _ in range(4):
        helmet.addAttribute(Plain())
        full.append(helmet.isFull())
    assert full == [False, False, True, True] and len(helmet.getAttributes()) == 3


def test_combining_passes_over_refusals_and_may_remove(helmet):
    helmet.maxAttributes = 5
    shy, open_, leaving = Fire(accepts=False), Fire(), Fire(leaves=True)
    helmet.addAttribute(Plain())
    helmet.addAttribute(shy)
    helmet.addAttribute(Fire(), ignoreMax=False)            # combined into shy? no: shy refuses
    assert len(helmet.getAttributes()) == 3                 # no fire accepted it: appended
    added = helmet.getAttributes()[2]
    helmet.addAttribute(Fire(power=4))
    assert added.power == 5 and len(helmet.getAttributes()) == 3
    added.leaves = True
    helmet.addAttribute(Fire(power=2))
    assert added not in helmet.getAttributes() and len(helmet.getAttributes()) == 2
    assert open_.power == 1 and leaving.power == 1


def test_remove_takes_every_equal_entry(helmet):
    helmet.maxAttributes = 5
    twice, once = Plain(), Plain()
    for attribute in (twice, once, twice):
        helmet.addAttribute(attribute)
    helmet.removeAttribute(Plain())
    assert len(helmet.getAttributes()) == 3
    helmet.removeAttribute(twice)
    assert helmet.getAttributes() == [once]
    assert helmet.hasAttribute("plain") and not helmet.hasAttribute("pla")


def test_names_from_the_best_attribute(helmet, log_lines):
    helmet.maxAttributes = 5
    name = helmet.getParent().name
    helmet.addAttribute(Plain(0))
    assert helmet.getModifiedName() == name
    broken = Plain()
    broken.quality = -1
    for attribute in (Plain(3), broken, Plain(7), Plain(7)):
        helmet.addAttribute(attribute)
    first_seven = helmet.getAttributes()[3]
    first_seven.modifyName = lambda text: text + " (first)"
    assert helmet.getModifiedName() == name + " (first)"
    assert sum(line.startswith("WARN|Error checking attribute:") for line in log_lines()) == 1


def test_form_read_back_with_a_type_registered_again(hosting, helmet):
    system = hosting.getSubsystem("equipment")

    class Old:
        name = "spark"

        def __init__(self, level=0):
            self.level = level

        def write(self, stream):
            stream.writeUint8(self.level)

        def read(self, stream):
            raise AssertionError("the replaced type is not used")

    class New(Old):
        def read(self, stream):
            self.level = stream.readUint8() + 100

    system.registerAttribute(Old)
    system.registerAttribute(attribute=New)
    assert system.getAttributes()["spark"] is New
    assert isinstance(system.getAttributes(), vardo.subsystem.EquipmentAttributes)
    helmet.maxAttributes = 3
    helmet.addAttribute(Old(7))
    stream = DataStream()
    helmet.write(stream)
    assert raw(stream) == struct.pack(">III", 60, 3, 1) + struct.pack(">I", 5) + b"spark" + bytes([7])
    copy = hosting.getSubsystem("equipment").create(helmet.getParent().content, 0).equipment
    copy.read(stream, 1)
    assert (copy.quality, copy.maxAttributes) == (60, 3)
    assert [type(a) for a in copy.getAttributes()] == [New] and copy.getAttributes()[0].level == 107


def test_an_unknown_attribute_type_stops_the_read(hosting, helmet, log_lines):
    stream = DataStream()
    for value in (50, 2, 2):
        stream.writeUint32(value)
    stream.writeString("known")
    stream.writeString("unknown")

    class Known:
        name = "known"

        def read(self, stream):
            pass

    hosting.getSubsystem("equipment").registerAttribute(Known)
    with pytest.raises(RuntimeError, match="EquipmentComponent::read"):
        helmet.read(stream, 1)
    assert [type(a) for a in helmet.getAttributes()] == [Known] and helmet.quality == 50
    assert "WARN|Failed to find equipment attribute: unknown" in log_lines()


def test_definition_and_potentials_from_scripts():
    definition = Equipment(slot="head", levelRequired=3)
    hook = lambda entity, component: None
    definition.potentials.append(PotentialAttribute("fire", hook, 5))
    definition.potentials.append(PotentialAttribute(type="ice", onCreate=hook, weight=2, quality=9))
    assert definition.getType() == "equipment" and definition.onCreate is None
    assert [(p.type, p.weight, p.quality) for p in definition.potentials] == [("fire", 5, 0), ("ice", 2, 9)]
    assert isinstance(definition.potentials, PotentialAttributeList) and Equipment().slot == ""


def equipment(slot, hook=None, potential=False):
    """The script text of an Equipment definition, its onCreate taken from the data dictionary."""
    text = f"vardo.component.Equipment(slot={slot!r})"
    if hook:
        text = f"(lambda e: (setattr(e, 'onCreate', hooks[{hook!r}]), e)[1])({text})"
    if potential:
        text = f"(lambda e: (e.potentials.append(vardo.component.PotentialAttribute('x', None, 1)), e)[1])({text})"
    return text


def test_prototypes_and_instances(hosting, content, log_lines):
    calls = []
    record = lambda entity, component: calls.append((entity.id, component.quality, component.getSlot()))
    ring = content("ring", "vardo.component.Item(stack=5), " + equipment("finger", "record"), record=record)
    crown = content("crown", "vardo.component.Item(unique=True), " + equipment("head", "record"))
    made = hosting.entity.getContentEntity(ring)
    assert calls == [(0, 0, "finger")] and isinstance(made.equipment, EquipmentComponent)
    hosting.entity.getContentEntity(crown)
    assert calls == [(0, 0, "finger")]
    system = hosting.getSubsystem("equipment")
    first, second = system.create(crown, 55), system.create(crown, 90)
    assert first.id != second.id and calls[1:] == [(first.id, 55, "head"), (second.id, 90, "head")]
    # Unset hooks are not called: no warning from stackable or unique contents without one.
    band = content("band", "vardo.component.Item(stack=5), " + equipment("arm"))
    cap = content("cap", "vardo.component.Item(unique=True), " + equipment("head"))
    assert hosting.entity.getContentEntity(band).equipment.getSlot() == "arm"
    assert system.create(cap, 70).equipment.quality == 70
    assert not [line for line in log_lines() if line.startswith(("WARN", "ERROR"))]


def test_a_failing_hook_still_returns_the_entity(hosting, content, log_lines):
    def failing(entity, component):
        raise ValueError("no attributes today")

    made = content("cursed", "vardo.component.Item(unique=True), " + equipment("head", "failing"), failing=failing)
    entity = hosting.getSubsystem("equipment").create(made, 77)
    assert entity.equipment.quality == 77
    assert len([line for line in log_lines() if line.startswith("WARN|Error creating equipment :")]) == 1


def test_stackable_equipment_with_potentials_is_refused_alone(hosting, content, log_lines):
    broken = content("amulet", "vardo.component.Item(stack=3), " + equipment("neck", potential=True))
    sound = content("boots", "vardo.component.Item(stack=3), " + equipment("feet"))
    unique = content("torc", "vardo.component.Item(unique=True), " + equipment("neck", potential=True))
    entity = hosting.entity.getContentEntity(broken)
    assert not entity.has("equipment") and entity.has("item")
    assert hosting.entity.getContentEntity(sound).has("equipment")
    assert hosting.entity.getContentEntity(unique).equipment.potentials[0].type == "x"
    assert [line for line in log_lines()
            if line.startswith("ERROR|") and "(amulet) has potential attributes but is NOT unique." in line]
