"""The dropped definition and component as scripts see them."""
import struct

from vardo.component import Dropped
from vardo.io import DataStream

from streams import raw


def test_definition_defaults_positional_order_and_stream_form():
    assert (Dropped().quantity, Dropped().delay, Dropped().getType()) == (1, 0, "dropped")
    definition = Dropped(70000, 250)
    stream = DataStream()
    definition.write(stream)
    assert raw(stream) == struct.pack(">II", 70000, 250)
    back = Dropped()
    back.read(stream)
    assert (back.quantity, back.delay) == (70000, 250)
    back.delay = 0
    assert back.delay == 0
