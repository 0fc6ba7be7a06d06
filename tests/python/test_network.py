import pytest

import vardo
from vardo import network
from vardo.io import DataStream
from vardo.network import (Client, Message, MessageHandler, NetworkConnection, NetworkId,
                           NetworkManager, PacketPriority, PacketReliability, Server)


def test_message_ids_are_module_values_too():
    assert network.ITEM_USE == Message.ITEM_USE == 153
    assert network.WORLD_INFO == 134 and network.RESEARCH_DATA == 178
    assert network.High == PacketPriority.High == 1
    assert network.Reliable_ordered_receipt == PacketReliability.Reliable_ordered_receipt == 7
    assert [int(p) for p in (network.Immediate, network.High, network.Medium, network.Low)] == [0, 1, 2, 3]
    # The three unnamed ids stay numbers.
    assert 136 not in Message.values and 145 not in Message.values and 168 not in Message.values


def test_message_values_in_registration_order():
    expected = ([137, 138, 134, 148, 149, 143, 144, 146, 147, 135, 139, 140, 141, 142]
                + list(range(150, 167)) + [169, 170, 172, 171, 167] + list(range(173, 179)))
    assert list(Message.values) == expected


def test_module_content_order():
    names = [name for name in vars(network)
             if name in ("NetworkManager", "Message", "MessageHandler", "NetworkId", "PacketPriority",
                         "PacketReliability", "NetworkConnection", "Client", "Server")]
    assert names == ["NetworkManager", "Message", "MessageHandler", "NetworkId", "PacketPriority",
                     "PacketReliability", "NetworkConnection", "Client", "Server"]
    assert issubclass(Client, NetworkConnection) and issubclass(Server, NetworkConnection)


@pytest.mark.parametrize("cls", [NetworkManager, NetworkConnection, Client, Server, MessageHandler])
def test_no_constructor(cls):
    with pytest.raises(Exception):
        cls()


def test_imported_module_is_standalone():
    assert NetworkManager.isStandalone()
    assert not NetworkManager.isHost() and not NetworkManager.isPassthrough()
    NetworkManager.setStandalone(False)
    try:
        assert not NetworkManager.isStandalone()
    finally:
        NetworkManager.setStandalone(True)


def test_network_id_default_is_unassigned():
    a, b = NetworkId(), NetworkId()
    assert a == b and not a != b and not a < b and not a > b
    assert hash(a) == hash(b)
    assert NetworkId.toUint32(a) == 0  # all ones folded onto itself
    assert a != "not an id"


def test_handler_reads_a_copy_of_the_stream():
    seen = []

    def on_message(sender, stream):
        seen.append((sender, stream.readUint16(), stream.readString()))

    handler = MessageHandler.create(on_message)
    packet = DataStream()
    packet.writeUint8(Message.CHAT_PLAYER)
    packet.writeUint16(12)
    packet.writeString("hi")
    assert packet.readUint8() == 137
    handler(NetworkId(), packet)
    assert seen == [(NetworkId(), 12, "hi")]
    # The handler's reads left the caller's stream where it was.
    assert packet.readUint16() == 12


def test_handler_errors_reach_a_direct_caller():
    handler = MessageHandler.create(lambda sender, stream: 1 / 0)
    with pytest.raises(ZeroDivisionError):
        handler(NetworkId(), DataStream())
