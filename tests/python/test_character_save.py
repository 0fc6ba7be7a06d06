"""The character file as a modder's script writes it: the payload byte for byte, the
folder made on first save, skills at rest and the light left out while it is written."""
import struct

import pytest

import vardo
from vardo import CustomizationInfo, Player, PlayMode, Skill, SkillType, Talent
from vardo.component import Component, Talents
from vardo.io import DataStream, File
from vardo.util import ObjectMap

from streams import raw



def text(value):
    return struct.pack(">I", len(value)) + value.encode()


def custom(content, group, hsv=None):
    c = CustomizationInfo()
    c.content, c.group = content, group
    if hsv is not None:
        c.hsv.x, c.hsv.y, c.hsv.z = hsv
    return c


class Light(Component):
    TYPE, CID, VERSION = "light", 20, 1


def payload(path):
    data = DataStream()
    File.load(str(path), data)
    return raw(data)


def ann(new_entity):
    p = Player()
    p.info.name, p.info.body = "Ann", "human"
    p.info.customizations.append(custom("hair", "top"))
    p.info.customizations.append(custom("body", "skin", (0, 1, 1.5)))
    p.playMode = PlayMode.Hardcore
    p.entity = new_entity()
    p.entity.setName("Ann")
    return p


def test_payload_byte_for_byte(game, new_entity, tmp_path, monkeypatch, log_lines):
    monkeypatch.chdir(tmp_path)
    p = ann(new_entity)
    writers = ObjectMap()

    def zed(player, stream):
        stream.writeUint32(7)

    def broken(player, stream):
        stream.writeUint8(1)
        raise ValueError("no")

    writers["zed"] = zed
    writers["alpha"] = broken
    p.save(1, game.content, writers)

    expected = (text("Ann") + text("human") + struct.pack(">I", 2)
                + text("hair") + text("top") + b"\x00"
                + text("body") + text("skin") + b"\x01" + struct.pack("<fff", 0, 1, 1.5)
                + b"\x02"
                + struct.pack(">I", 0)
                + text("Ann") + b"\x00"
                + b"\x02"
                + text("alpha") + struct.pack(">I", 1) + b"\x01"
                + text("zed") + struct.pack(">I", 4) + struct.pack(">I", 7))
    assert payload(tmp_path / "characters" / "Ann.cpf") == expected
    assert any(line.startswith("ERROR|Failed to write player") for line in log_lines())

    # Only the record comes back from the file.
    back = Player()
    back.loadInfo(game.content, game.entity, str(tmp_path / "nowhere.cpf"))
    assert back.info.name == "" and back.entity is None


def test_the_folder_is_made_and_the_light_stays(game, new_entity, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert not (tmp_path / "characters").exists()
    p = ann(new_entity)
    light = Light()
    p.entity.add(light)
    p.save(1, game.content, ObjectMap())
    body = payload(tmp_path / "characters" / "Ann.cpf")
    assert b"light" not in body
    assert body.endswith(text("Ann") + b"\x00" + b"\x00")
    assert p.entity.has("light") and p.entity.get("light") is light


def test_skills_rest_while_saving(game, new_entity, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    calls = []
    talent = Talent("mining", "", [100])
    dig = Skill("dig", SkillType.Active, "", [1])
    dig.onActivate = lambda level, player: calls.append(("activate", level))
    dig.onDeactivate = lambda level, player: calls.append(("deactivate", level))
    talent.skills.append(dig)
    definition = Talents()
    definition.talents.append(talent)
    p = ann(new_entity)
    vardo.game.entity.addComponent(p.entity, definition)
    mining = p.entity.talents.mining
    mining.gainPoints(120)
    mining.purchaseSkill(p, mining.get("dig"))
    calls.clear()

    writers = ObjectMap()
    writers["seen"] = lambda player, stream: calls.append("writer")
    p.save(1, game.content, writers)
    assert calls == [("deactivate", 1), "writer", ("activate", 1)]


def test_record_lists_and_a_player_without_entity():
    info = vardo.CharacterInfo()
    hair, skin = custom("hair", "top"), custom("body", "skin", (0, 1, 1.5))
    info.customizations.extend([hair, skin])
    assert len(info.customizations) == 2 and custom("hair", "top") in info.customizations
    assert [c.content for c in info.customizations] == ["hair", "body"]
    info.customizations[0] = custom("cap", "top")
    del info.customizations[1]
    assert [c.content for c in info.customizations] == ["cap"]
    with pytest.raises(RuntimeError):
        Player().viewport
