import pytest

from vardo.io import DataStream


def filled(write):
    stream = DataStream()
    write(stream)
    return stream


def test_fields_round_trip():
    s = DataStream()
    s.writeBool(data=True)
    s.writeInt8(-5)
    s.writeUint8(250)
    s.writeInt16(-2)
    s.writeUint16(65535)
    s.writeInt32(-70000)
    s.writeUint32(4000000000)
    s.writeFloat(0.5)
    s.writeDouble(1.0 / 3)
    s.writeString("h\u00e9llo")
    s.writeString(b"\xff\x00raw")
    s.writeWString("w\U0001F600")
    assert s.size() == 1 + 1 + 1 + 2 + 2 + 4 + 4 + 4 + 8 + (4 + 6) + (4 + 5) + (4 + 12)
    assert s.readBool() is True
    assert s.readInt8() == -5
    assert s.readUint8() == 250
    assert s.readInt16() == -2
    assert s.readUint16() == 65535
    assert s.readInt32() == -70000
    assert s.readUint32() == 4000000000
    assert s.readFloat() == 0.5
    assert s.readDouble() == 1.0 / 3
    assert s.readString() == "h\u00e9llo"
    # Bytes that are not UTF-8 survive a read and a write back.
    raw = s.readString()
    assert raw.encode("utf-8", "surrogateescape") == b"\xff\x00raw"
    assert s.readWString() == "w\U0001F600"
    # Past the end: zero values, no exception.
    assert s.readUint32() == 0
    assert s.readString() == ""


def test_partitions_and_records():
    s = DataStream()
    s.diverge()
    s.writeString("known")
    s.converge()
    s.diverge()
    s.writeUint32(1)
    s.writeUint32(2)
    s.converge()
    s.writeUint8(9)

    s.begin()
    assert s.partitionLength() == 9
    assert s.readString() == "known"
    s.end()
    s.begin()
    s.readUint32()
    with pytest.raises(RuntimeError):
        s.end()
    s.skip()
    assert s.readUint8() == 9


@pytest.mark.parametrize("call", ["end", "skip", "partitionLength", "converge"])
def test_partition_calls_without_partition_raise(call):
    s = DataStream()
    s.writeUint32(5)
    with pytest.raises(RuntimeError):
        getattr(s, call)()
    assert s.size() == 4


def test_converge_refuses_a_partition_that_starts_past_the_data():
    s = DataStream()
    s.diverge()
    s.clear()
    for _ in range(3):
        s.writeUint8(7)
    # The partition starts at byte 4, past the three bytes left.
    with pytest.raises(RuntimeError, match="outside the data"):
        s.converge()
    assert s.size() == 3
    # Starting right at the end it closes, empty: its length goes in front of it.
    s.writeUint8(7)
    s.converge()
    assert s.size() == 4 and s.readUint32() == 0


def test_decompress_with_a_partition_open_raises():
    s = DataStream()
    s.writeUint32(1)
    s.writeUint8(7)
    s.writeUint8(0)
    s.writeUint32(9)
    s.begin()
    with pytest.raises(RuntimeError, match="open partition"):
        s.decompress()
    assert s.size() == 10
    assert s.readUint8() == 7
    s.end()
    s.decompress()
    assert s.readUint32() == 9


def test_append_stream_and_raw_bytes():
    a = filled(lambda s: s.writeUint8(1))
    b = DataStream()
    b.append(data=a)
    b.append(b"\x02\x03\x04", 2)
    b.append(data=bytearray(b"\x05"), size=1)
    b.append("xyz", 1)
    assert b.size() == 5
    assert [b.readUint8() for _ in range(5)] == [1, 2, 3, 5, ord("x")]
    with pytest.raises(ValueError):
        b.append(b"ab", 3)
    with pytest.raises(TypeError):
        b.append(5, 1)
    assert b.size() == 5


def test_compress_round_trip():
    s = DataStream()
    for i in range(2000):
        s.writeInt32(i % 10)
    original = s.size()
    s.compress()
    assert s.size() < original
    s.decompress()
    assert [s.readInt32() for _ in range(2000)] == [i % 10 for i in range(2000)]


def test_out_of_range_values_are_refused():
    s = DataStream()
    with pytest.raises(OverflowError):
        s.writeUint8(256)
    with pytest.raises(OverflowError):
        s.writeInt16(40000)
    assert s.size() == 0


def test_vectors_and_rectangles():
    from vardo.util import PixelRect, Rect, TileRect, TileVector, Vector, Vector3

    s = DataStream()
    s.writeVector(data=Vector(1.5, -2))
    s.writeTileVector(TileVector(3, 4))
    s.writeVector3(Vector3(1, 2, 3))
    s.writeRect(Rect(0, 0.25, 16, 2))
    s.writeTileRect(TileRect(1, 2, 3, 4))
    assert s.size() == 8 + 8 + 12 + 16 + 16
    assert s.readVector() == Vector(1.5, -2)
    assert s.readPixelVector() == __import__("vardo").util.PixelVector(3, 4)
    v3 = s.readVector3()
    assert (v3.x, v3.y, v3.z) == (1, 2, 3)
    assert s.readRect() == Rect(0, 0.25, 16, 2)
    assert s.readPixelRect() == PixelRect(1, 2, 3, 4)
    # Short data: all-zero values.
    assert s.readTileVector() == TileVector(0, 0)
