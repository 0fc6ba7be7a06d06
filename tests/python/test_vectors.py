import math
import struct

import pytest

from vardo.sfml import sfTileVector, sfVector, sfVector3f
from vardo.util import (ChunkVector, PixelVector, RegionVector, SegmentVector, Sizes, SubtileVector,
                        TileVector, Vector, Vector3)

INT_CLASSES = [PixelVector, SubtileVector, TileVector, SegmentVector, ChunkVector, RegionVector]
SCALES = {Vector: 1, PixelVector: 1, SubtileVector: 8, TileVector: 16, SegmentVector: 256,
          ChunkVector: 1024, RegionVector: 4096}


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def xy(v):
    return (v.x, v.y)


@pytest.mark.parametrize("value, expected", [
    (PixelVector(-1, 15).asTile(), TileVector(0, 0)),
    (PixelVector(-17, 33).asTile(), TileVector(-1, 2)),
    (TileVector(-3, 5).asPixel(), PixelVector(-48, 80)),
    (SubtileVector(3, -3).asTile(), TileVector(1, -1)),
    (TileVector(PixelVector(-1, -1)), TileVector(0, 0)),
    (PixelVector(Vector(-0.5, 7.9)), PixelVector(0, 7)),
    (Vector(TileVector(2, 3)), Vector(32, 48)),
    (TileVector(3, 4).asVector(), Vector(48, 64)),
    (SegmentVector(-5, 7).asChunk(), ChunkVector(-1, 1)),
    (RegionVector(1, -2).asSegment(), SegmentVector(16, -32)),
    (ChunkVector(3, 1).asPixel(), PixelVector(3072, 1024)),
    (TileVector(position=RegionVector(-1, 1)), TileVector(-256, 256)),
    (PixelVector(PixelVector(4, 5)), PixelVector(4, 5)),
    (SubtileVector(TileVector(-3, 2)), SubtileVector(-6, 4)),
    (TileVector(sfTileVector(3, 4)), TileVector(3, 4)),
    (Vector(sfVector(1.5, -2)), Vector(1.5, -2)),
])
def test_conversions_truncate_toward_zero(value, expected):
    assert type(value) is type(expected)
    assert value == expected


def test_float_conversions_keep_fractions():
    # Float values at coarser scales come back in the target unit.
    assert xy(Vector(100, -24).asTile()) == (6.25, -1.5)
    assert xy(Vector(3, 4).asPixel()) == (3, 4)
    v3 = Vector3(16, 32, -8).asTile()
    assert (v3.x, v3.y, v3.z) == (1, 2, -0.5)
    assert Vector3(1, 2, 3).asVector() == Vector3(1, 2, 3)


def test_to_sfml_keeps_values_unscaled():
    s = TileVector(3, 4).toSfml()
    assert type(s) is sfTileVector and (s.x, s.y) == (3, 4)
    assert type(Vector(1.5, 2).toSfml()) is sfVector
    s3 = Vector3(1, 2, 3).toSfml()
    assert type(s3) is sfVector3f and (s3.x, s3.y, s3.z) == (1, 2, 3)
    assert Vector3(sfVector3f(4, 5, 6)) == Vector3(4, 5, 6)


@pytest.mark.parametrize("value", [float("nan"), float("inf"), -float("inf"), 3e9])
def test_float_to_integer_refuses_values_without_an_integer(value):
    with pytest.raises(ValueError):
        PixelVector(Vector(value, 0))
    with pytest.raises(ValueError):
        TileVector(Vector(0, value * 16))


def test_integer_conversion_overflow_is_refused():
    with pytest.raises(ValueError):
        RegionVector(600000, 0).asPixel()
    assert RegionVector(500000, 0).asPixel() == PixelVector(500000 * 4096, 0)


@pytest.mark.parametrize("start, target, loop, distance", [
    (Vector(100, 0), Vector(900, 0), 0, 800),
    (Vector(100, 0), Vector(900, 0), 1000, 200),
    (Vector(0, 0), Vector(500, 0), 1000, 500),  # exactly half a loop is not wrapped
    (Vector(0, 0), Vector(501, 0), 1000, 499),
    (Vector(900, 0), Vector(100, 0), 1000, 200),
    (Vector(0, 0), Vector(3, 4), 0, 5),
    (PixelVector(10, 0), PixelVector(90, 3), 100, 20.223748),
    (TileVector(0, 0), TileVector(7, 0), 15, 7),  # 7 is not more than 15 // 2
    (TileVector(0, 0), TileVector(8, 0), 15, 7),
])
def test_distance_short_way_round(start, target, loop, distance):
    assert start.getDistance(target, loop) == pytest.approx(distance)
    assert start.getDistance(position=target, loopWidth=loop) == pytest.approx(distance)


def test_angles():
    origin = Vector(0, 0)
    assert origin.getAngle(Vector(0, 10)) == pytest.approx(90)
    assert origin.getAngle(Vector(-10, -10)) == pytest.approx(-135)
    assert origin.getAngle(Vector(0, 10), asDegrees=False) == f32(math.pi / 2)
    assert origin.getAngle(Vector(990, 0), 1000) == pytest.approx(180)
    assert origin.getAngle(Vector(10, 0), 1000) == 0
    assert Vector(0, 10).getAngle() == pytest.approx(90)
    assert Vector(0, 10).getAngle(False) == f32(math.pi / 2)
    assert PixelVector(0, 0).getAngle(PixelVector(-5, 0)) == pytest.approx(180)
    assert PixelVector(0, 0).getAngle(PixelVector(0, -5), 0, False) == f32(-math.pi / 2)


@pytest.mark.parametrize("x, loop, direction", [(10, 0, 1), (10, 16, -1), (10, 20, 1), (0, 0, 1), (-3, 0, -1),
                                                (-12, 20, 1), (-10, 20, -1)])
def test_direction_x(x, loop, direction):
    assert PixelVector(0, 0).getDirectionX(x, loop) == direction


def test_direction():
    d = PixelVector(5, 5).getDirection(PixelVector(5, 0))
    assert type(d) is PixelVector and d == PixelVector(1, -1)
    assert type(Vector(0, 0).getDirection(Vector(90, 1), 100)) is PixelVector
    assert Vector(0, 0).getDirection(Vector(90, 1), 100) == PixelVector(-1, 1)
    assert PixelVector(0, 4).getDirectionY(4) == 1
    assert PixelVector(0, 4).getDirectionY(3, 1000) == -1


@pytest.mark.parametrize("x, after", [(-5, 95), (100, 0), (250, 150), (-250, -150), (99, 99), (0, 0)])
def test_loop_wraps_once(x, after):
    v = Vector(x, 7)
    assert v.loop(100) is None
    assert xy(v) == (after, 7)
    p = PixelVector(x, 7)
    p.loop(loopWidth=100)
    assert xy(p) == (after, 7)


def test_should_loop():
    assert Vector(100, 0).shouldLoop(100)
    assert Vector(-1, 0).shouldLoop(100)
    assert not Vector(99, 0).shouldLoop(100)
    with pytest.raises(TypeError):
        Vector(0, 0).shouldLoop(loopWidth=100)  # by position only


@pytest.mark.parametrize("width", [0, -100])
def test_no_positive_loop_width_means_nothing_wraps(width):
    v = PixelVector(-250, 3)
    # A script looping until the position is inside must still end.
    while v.shouldLoop(width):
        v.loop(width)
    v.loop(width)
    assert xy(v) == (-250, 3)


def test_loop_refuses_non_finite_values():
    v = Vector(-5, 0)
    for width in (float("inf"), float("nan")):
        with pytest.raises(ValueError):
            v.loop(width)
    assert xy(v) == (-5, 0)
    far = Vector(float("inf"), 0)
    assert far.shouldLoop(100)
    with pytest.raises(ValueError):
        far.loop(100)  # x would never come back into the realm
    assert not Vector(float("nan"), 0).shouldLoop(100)


def test_in_place_arithmetic():
    v = PixelVector(7, -7)
    same = v
    v /= PixelVector(2, 2)
    assert same is v and v == PixelVector(3, -3)
    v = PixelVector(1, 2)
    v *= PixelVector(3, 4)
    assert v == PixelVector(3, 8)
    v += PixelVector(1, 1)
    v -= PixelVector(0, 10)
    assert v == PixelVector(4, -1)
    assert PixelVector(1, 2) + PixelVector(3, 4) == PixelVector(4, 6)
    assert PixelVector(1, 2) - PixelVector(3, 4) == PixelVector(-2, -2)
    f = Vector(1, 1)
    f /= Vector(0, -4)
    assert math.isinf(f.x) and f.y == -0.25
    v.move(2, 3)
    assert v == PixelVector(6, 2)
    v.move(x=-6, y=-2)
    assert v == PixelVector(0, 0)


def test_integer_arithmetic_is_32_bit():
    v = PixelVector(2**31 - 1, -2**31)
    v += PixelVector(1, -1)
    assert xy(v) == (-2**31, 2**31 - 1)
    v = PixelVector(-2**31, 5)
    v /= PixelVector(-1, 1)
    assert xy(v) == (-2**31, 5)


def test_integer_division_by_zero_raises_and_keeps_value():
    v = TileVector(5, 5)
    with pytest.raises(ZeroDivisionError):
        v /= TileVector(1, 0)
    assert v == TileVector(5, 5)


def test_mixing_classes_is_a_type_error():
    with pytest.raises(TypeError):
        PixelVector(1, 2) + TileVector(1, 2)
    v = TileVector(1, 2)
    with pytest.raises(TypeError):
        v += PixelVector(1, 1)
    with pytest.raises(TypeError):
        TileVector(0, 0).getDistance(Vector(1, 1))
    with pytest.raises(TypeError):
        PixelVector(1, 2) < TileVector(1, 2)
    with pytest.raises(TypeError):
        PixelVector(1, 2) * PixelVector(1, 2)
    assert v == TileVector(1, 2)
    assert PixelVector(1, 2) != TileVector(1, 2)
    assert PixelVector(1, 2) != None  # noqa: E711


def test_ordering_equality_and_hash():
    assert PixelVector(1, 5) < PixelVector(2, 0)
    assert PixelVector(1, 5) < PixelVector(1, 6)
    assert PixelVector(2, 0) > PixelVector(1, 5)
    assert PixelVector(1, 2) <= PixelVector(1, 2) and PixelVector(1, 2) >= PixelVector(1, 2)
    assert PixelVector(1, 2) == PixelVector(1, 2)
    assert not (PixelVector(1, 2) != PixelVector(1, 2))
    ordered = sorted([PixelVector(2, 0), PixelVector(1, 6), PixelVector(1, 5), PixelVector(-1, 9)])
    assert [xy(v) for v in ordered] == [(-1, 9), (1, 5), (1, 6), (2, 0)]
    seen = {TileVector(1, 2): "a", Vector(0.0, 1): "b"}
    assert seen[TileVector(1, 2)] == "a" and seen[Vector(-0.0, 1)] == "b"
    assert len({Vector(1, 2), Vector(1, 2), Vector(2, 1)}) == 2
    assert Vector3(1, 2, 3) == Vector3(1, 2, 3) and hash(Vector3(1, 2, 3)) == hash(Vector3(1, 2, 3))


def test_text_forms():
    assert repr(PixelVector(3, -2)) == "<PixelVector(x=3, y=-2)>"
    assert repr(Vector(1.5, 100)) == "<Vector(x=1.5, y=100)>"
    assert repr(Vector(1.0 / 3, 1234567)) == "<Vector(x=0.333333, y=1.23457e+06)>"
    assert repr(Vector(0.00001, -0.0001)) == "<Vector(x=1e-05, y=-0.0001)>"
    assert repr(Vector3(1, 2, 3)) == "<Vector3(x=1, y=2, z=3)>"

    class Mine(TileVector):
        pass

    assert repr(Mine(1, 2)) == "<TileVector(x=1, y=2)>"


def test_constructors_and_properties():
    assert xy(Vector()) == (0, 0) and xy(Vector3()) == (0, 0) and Vector3().z == 0
    v = PixelVector(x=3, y=4)
    assert (v.width, v.height) == (3, 4)
    v.width = 9
    v.height = -1
    assert xy(v) == (9, -1)
    with pytest.raises(TypeError):
        TileVector(Vector(1, 1).toSfml())  # the float library vector is not an integer one
    with pytest.raises(TypeError):
        PixelVector(1.5, 2)
    with pytest.raises(OverflowError):
        PixelVector(2**31, 0)


def test_sizes():
    assert Sizes.REGION_CHUNK == 4 and Sizes.SEGMENT_SUBTILE == 32
    expected = dict(PIXEL=1, SUBTILE=8, TILE=16, TILE_SUBTILE=2, SEGMENT=256, SEGMENT_SUBTILE=32, SEGMENT_TILE=16,
                    CHUNK=1024, CHUNK_TILE=64, REGION=4096, REGION_SUBTILE=512, REGION_TILE=256,
                    REGION_SEGMENT=16, REGION_CHUNK=4)
    assert {name: getattr(Sizes, name) for name in expected} == expected
    with pytest.raises(Exception):
        Sizes.TILE = 1
    with pytest.raises(Exception):
        Sizes()
    assert Sizes.TILE == 16


def test_sfml_vectors():
    a, b = sfTileVector(1, 2), sfTileVector(1, 2)
    assert a == b and hash(a) == hash(b) == 131073
    assert a < sfTileVector(1, 3) and a < sfTileVector(2, 0) and sfTileVector(2, 0) > a
    assert repr(sfTileVector(-1, 2)) == "<sfTileVector(x=-1, y=2)>"
    assert repr(sfVector(1.5, 2)) == "<sfVector(x=1.5, y=2.0)>"
    s = sfVector(1, 2)
    s += sfVector(1, 1)
    assert (s.x, s.y) == (2, 3) and s - sfVector(2, 3) == sfVector()
    assert sfVector3f(1, 2, 3) + sfVector3f(1, 1, 1) == sfVector3f(2, 3, 4)

    class Named(sfTileVector):
        pass

    assert repr(Named(1, 2)) == "<Named(x=1, y=2)>"
