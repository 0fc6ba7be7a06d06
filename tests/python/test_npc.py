"""NPCs as scripts use them: cores made by the definition, driven on the host only,
interactions and their dismissal (also by NPC_DISMISS over the passthrough link), and the
price table through the world file and back."""
import pytest

import vardo
from vardo.component import Npc, NpcComponent
from vardo.io import DataStream
from vardo.network import Message
from vardo.util import TileVector, Vector
from vardo.world import World

from streams import raw


class Core:
    def __init__(self, journal, name, entity, component):
        self.journal, self.name = journal, name
        journal.append(("made", name, entity.id, isinstance(component, NpcComponent)))

    def update(self, frameTime):
        self.journal.append(("update", self.name, frameTime))

    def dismiss(self, player):
        self.journal.append(("dismiss", self.name))


@pytest.fixture
def world(game, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    game = vardo.game
    game.network.setupPassthrough()
    made = World.create(game, "alpha", TileVector(512, 64))
    yield made
    World.reset()
    game.network.reset()


def npc_of(game, new_entity, journal, name):
    entity = new_entity()
    game.entity.addComponent(entity, Npc(onCreate=lambda e, c: Core(journal, name, e, c)))
    return entity


def player_with(game, new_entity):
    player = vardo.Player()
    player.entity = new_entity()
    return player


def test_cores_are_made_listed_and_driven_on_the_host_only(world, game, new_entity):
    journal = []
    npcs = game.getSubsystem("npc")
    smith = npc_of(game, new_entity, journal, "smith")
    assert journal == [("made", "smith", smith.id, True)]
    assert smith.npc.core.name == "smith" and smith.npc.getCid() == 32
    listed = npcs.get(smith.content.id)
    assert [e.id for e in listed] == [smith.id] and len(npcs.get(99999)) == 0
    journal.clear()
    npcs.update(16)
    assert journal == [("update", "smith", 16)]
    game.network.reset()
    npcs.update(16)
    assert journal == [("update", "smith", 16)]
    game.network.setupPassthrough()
    smith.npc.destroy()
    npcs.update(16)
    assert smith.isDestroyed() and journal == [("update", "smith", 16)]
    npcs.remove(smith)
    assert len(npcs.get(smith.content.id)) == 0
    npcs.remove(smith)


def test_interact_and_dismiss_call_the_cores(world, game, new_entity):
    journal = []
    npcs = game.getSubsystem("npc")
    smith = npc_of(game, new_entity, journal, "smith")
    baker = npc_of(game, new_entity, journal, "baker")
    player = player_with(game, new_entity)
    journal.clear()
    assert npcs.getInteraction(player) is None
    assert npcs.interact(player, smith)
    assert not npcs.interact(player, smith) and journal == []
    assert npcs.interact(player, baker)
    assert journal == [("dismiss", "smith")] and npcs.getInteraction(player).id == baker.id
    npcs.dismiss(player)
    assert journal == [("dismiss", "smith"), ("dismiss", "baker")] and npcs.getInteraction(player) is None
    npcs.dismiss(player)
    assert len(journal) == 2


def test_npc_dismiss_over_the_passthrough_link(world, game, new_entity):
    journal = []
    npcs = game.getSubsystem("npc")
    smith = npc_of(game, new_entity, journal, "smith")
    server, client = game.network.getServer(), game.network.getClient()
    player = player_with(game, new_entity)
    player.networkId = own_id(game)
    world.players.append(player)
    # The world's set-up hears the next role change.
    game.network.setupPassthrough()
    server, client = game.network.getServer(), game.network.getClient()
    player.networkId = own_id(game)
    message = DataStream()
    message.writeUint8(int(Message.NPC_DISMISS))
    npcs.interact(player, smith)
    journal.clear()
    client.send(message)
    assert journal == [("dismiss", "smith")] and npcs.getInteraction(player) is None


def shown_table(game, npcs, player):
    """The bytes of NPC_SHOW_HOME_UI as the host's own client receives them."""
    shown = []
    game.network.getClient().register(Message.NPC_SHOW_HOME_UI, lambda sender, stream: shown.append(raw(stream)[1:]))
    type(npcs).handleHomeCrystalInteraction(player, player.entity, Vector(1, 2))
    assert len(shown) == 1
    return shown[0]


def test_prices_sent_and_through_the_world_file_and_back(world, game, new_entity):
    npcs = game.getSubsystem("npc")
    player = player_with(game, new_entity)
    player.networkId = own_id(game)
    assert shown_table(game, npcs, player) == b"\0"
    npcs.setPrice("sword", 120)
    npcs.setPrice("axe", -1)
    assert npcs.getPrice("apple") == 0 and npcs.getPrice("sword") == 120
    assert shown_table(game, npcs, player) == (b"\x03" + b"\0\0\0\x05apple\0\0\0\0" + b"\0\0\0\x03axe\xff\xff\xff\xff" +
                                              b"\0\0\0\x05sword\0\0\0\x78")
    world.save(False)
    info = DataStream()
    info.writeString(world.name)
    info.writeUint32(world.uid)
    vardo.io.File.save("worlds/alpha/info", info)
    content = DataStream()
    game.content.write(content)
    vardo.io.File.save("worlds/alpha/content", content)
    World.reset()
    World.load(game=game, path="worlds/alpha")
    loaded = game.getSubsystem("npc")
    assert loaded is not npcs
    assert (loaded.getPrice("sword"), loaded.getPrice("axe"), loaded.getPrice("apple")) == (120, -1, 0)


def own_id(game):
    """The network id the host's server sees its own client under."""
    senders = []
    game.network.getServer().register(200, lambda sender, stream: senders.append(sender))
    probe = DataStream()
    probe.writeUint8(200)
    game.network.getClient().send(probe)
    game.network.getServer().unregister(200)
    return senders[0]


def test_the_price_table_is_bounded(world, game):
    npcs = game.getSubsystem("npc")
    for index in range(255):
        npcs.setPrice(f"item{index:03}", index)
    with pytest.raises(ValueError):
        npcs.setPrice("one too many", 1)
    assert npcs.getPrice("unknown") == 0
    npcs.setPrice("item000", 7)
    assert npcs.getPrice("item000") == 7
