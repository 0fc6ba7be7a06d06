import struct

import pytest

import vardo
from vardo import CharacterInfo, CustomizationInfo, GrabbedItem, GrabbedItemLocation, Player, PlayMode
from vardo.io import DataStream


@pytest.fixture
def game():
    return vardo.game


def fresh(stream):
    """A copy to read from the start."""
    copy = DataStream()
    copy.append(stream)
    return copy


def raw(stream):
    copy = fresh(stream)
    return bytes(copy.readUint8() for _ in range(copy.size()))


def custom(content, group, hsv=None):
    c = CustomizationInfo()
    c.content, c.group = content, group
    if hsv is not None:
        c.hsv.x, c.hsv.y, c.hsv.z = hsv
    return c


def test_new_player():
    p = Player()
    assert p.uid == 0xFFFFFFFF
    assert (p.useTimer.total(), p.useTimer.remaining()) == (0, 0)
    assert not p.flipPlacedItems
    assert (p.viewportSize.x, p.viewportSize.y) == (0, 0)
    assert not p.grabbed
    assert p.networkId == vardo.network.NetworkId()
    p.playMode = PlayMode.Creative
    assert p.playMode == PlayMode.Creative
    with pytest.raises(TypeError):
        p.nickname = "x"


def test_character_record_layout():
    info = CharacterInfo()
    info.name, info.body = "Ann", "human"
    info.customizations.append(custom("hair", "top"))
    info.customizations.append(custom("body", "skin", (0, 1, 1.5)))
    s = DataStream()
    info.write(s)
    expected = (struct.pack(">I", 3) + b"Ann" + struct.pack(">I", 5) + b"human" + struct.pack(">I", 2)
                + struct.pack(">I", 4) + b"hair" + struct.pack(">I", 3) + b"top" + b"\x00"
                + struct.pack(">I", 4) + b"body" + struct.pack(">I", 4) + b"skin" + b"\x01"
                + struct.pack("<fff", 0, 1, 1.5))
    assert raw(s) == expected

    # A shifted colour read over by a record without one goes back to no shift.
    back = CharacterInfo()
    back.customizations.extend([custom("x", "y", (3, 3, 3)), custom("x", "y", (3, 3, 3)), custom("z", "w")])
    back.read(fresh(s))
    assert back.name == "Ann" and len(back.customizations) == 2
    first, second = back.customizations[0], back.customizations[1]
    assert (first.hsv.x, first.hsv.y, first.hsv.z) == (0, 1, 1)
    assert (second.hsv.x, second.hsv.y, second.hsv.z) == (0, 1, 1.5)


def test_a_count_the_bytes_cannot_hold_is_refused():
    s = DataStream()
    s.writeString("Ann")
    s.writeString("human")
    s.writeUint32(0xFFFFFFFF)
    info = CharacterInfo()
    with pytest.raises(RuntimeError):
        info.read(s)
    assert len(info.customizations) == 0


@pytest.mark.parametrize("location, tail", [
    (GrabbedItemLocation.NONE, b""),
    (GrabbedItemLocation.HAND, b""),
    (GrabbedItemLocation.SKILL, b""),
    (GrabbedItemLocation.TOOLBAR, b"\x00\x00\x00\x00"),
    (GrabbedItemLocation.BAGSLOT, b"\x00\x00\x00\x00"),
    (GrabbedItemLocation.BAG, b"\x00\x00\x00\x00" + b"\xff\xff\xff\xff" + b"\x00\x00\x00\x03"),
    (GrabbedItemLocation.GEAR, b"\x00\x00\x00\x00" + struct.pack(">I", 4) + b"head"),
    (GrabbedItemLocation.RESERVE, b"\x00\x00\x00\x00" + struct.pack(">I", 4) + b"mana"),
])
def test_grabbed_item_form(game, location, tail):
    g = GrabbedItem()
    g.location, g.elapsed, g.index, g.slot, g.reserve = location, 513, 3, "head", "mana"
    s = DataStream()
    g.write(s, game.content)
    # location, elapsed, an empty tool item (no content, not unique, 32-bit quantity 0, no skill)
    head = bytes([int(location)]) + struct.pack(">I", 513) + b"\x00" * 4 + b"\x00" + b"\x00" * 4 + b"\x00"
    assert raw(s) == head + tail

    back = GrabbedItem()
    back.bagIndex, back.index = 7, 8
    back.read(fresh(s), game.content, game.entity, Player())
    assert back.location == location and back.elapsed == 513
    if location == GrabbedItemLocation.BAG:
        assert (back.bagIndex, back.index) == (-1, 3)
    else:
        assert (back.bagIndex, back.index) == (7, 8)
    assert back == g  # only the held items count


def test_character_file_and_name_that_escapes(game, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    p = Player()
    p.info.name, p.info.body = "Ann", "human"
    writers = vardo.util.ObjectMap()
    calls = []

    def first(player, stream):
        calls.append(player)
        stream.writeUint32(7)

    def broken(player, stream):
        stream.writeUint8(1)
        raise ValueError("no")

    writers["b"] = first
    writers["a"] = broken
    p.save(1, game.content, writers)
    assert [c.info.name for c in calls] == ["Ann"]
    assert (tmp_path / "characters" / "Ann.cpf").is_file()

    for name in ["../evil", "a/b", "..", ""]:
        q = Player()
        q.info.name = name
        q.save(1, game.content, writers)
    assert sorted(x.name for x in (tmp_path / "characters").iterdir()) == ["Ann.cpf"]
    assert not (tmp_path / "evil.cpf").exists()
