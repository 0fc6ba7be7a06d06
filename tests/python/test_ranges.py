import struct

import pytest

from vardo.util import (Random, Range, RangeFloat, RangeInt, RangeTileVector, RangeUint, RangeVector, TileVector,
                        Vector)


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


@pytest.mark.parametrize("range_, t, value", [
    (RangeInt(0, 10), 0.55, 5),
    (RangeInt(0, 10), -0.05, 0),  # -0.5 truncates toward zero
    (RangeInt(0, 10), 2, 20),
    (RangeInt(10, -10), 0.25, 5),
    (RangeInt(-3, -3), 0.5, -3),
    (RangeUint(0, 10), -1, 4294967286),
    (RangeUint(4294967295, 0), 0, 4294967295),
    (RangeUint(4294967295, 4294967295), 2, 4294967295),  # 2^33 - 2 reduced modulo 2^32
    (RangeFloat(1, 2), 0.5, 1.5),
    (RangeFloat(0, 1), 3, 3),
    (Range(0.0, 10.0), 0.25, 2.5),
    (Range(2, 4), 0.5, 3.0),
])
def test_values_at_t(range_, t, value):
    assert range_.get(t) == value
    assert range_.get(t=t) == value


def test_float_range_rounds_to_float():
    assert RangeFloat(0, 1).get(0.1) == f32(f32(0.1))
    assert RangeFloat(0, 1.0 / 3).get(1) == f32(1.0 / 3)


def test_vector_ranges():
    assert RangeVector(Vector(0, 10), Vector(10, 30)).get(0.5) == Vector(5, 20)
    assert RangeTileVector(TileVector(3, 3), TileVector(3, 3)).get(0.5) == TileVector(2, 2)
    assert RangeTileVector(TileVector(0, -4), TileVector(10, 4)).get(0.5) == TileVector(5, 0)
    # A range of script objects works with their own operators.
    assert Range(Vector(0, 0), Vector(10, 20)).get(0.5) == Vector(5, 10)


def test_vector_bounds_are_references_into_the_range():
    r = RangeVector(Vector(0, 0), Vector(10, 10))
    low = r.min
    low.x = 4
    assert r.get(0) == Vector(4, 0)
    r.end.y = 2
    assert r.max == Vector(10, 2)
    del r
    assert low == Vector(4, 0)  # the bound keeps its range alive
    t = RangeTileVector(TileVector(0, 0), TileVector(1, 1))
    t.start.x = 7
    assert t.min == TileVector(7, 0)
    t.max = TileVector(9, 9)
    assert t.end == TileVector(9, 9)


def test_number_bounds_are_values():
    r = RangeInt(1, 2)
    r.start = 5
    r.max = 7
    assert (r.min, r.end) == (5, 7)
    bound = object()
    o = Range(bound, 1)
    assert o.min is bound and o.start is bound
    o.end = "x"
    assert o.max == "x"


def test_random_values_take_draws_from_the_engine_generator():
    Random.seed(11)
    ts = [Random.getFloat() for _ in range(7)]
    Random.seed(11)
    assert RangeInt(0, 1000).getRandom() == int(1000 * ts[0])
    assert RangeFloat(0, 2).getRandom() == f32(2 * ts[1])
    v = RangeVector(Vector(0, 0), Vector(1, 100)).getRandom()  # one draw per component
    assert v.x == pytest.approx(ts[2]) and v.y == pytest.approx(100 * ts[3], rel=1e-6)
    tv = RangeTileVector(TileVector(0, 0), TileVector(1000, 1000)).getRandom()  # one shared draw
    assert tv.x == tv.y == int(1000 * f32(ts[4]))
    assert Range(0.0, 1.0).getRandom() == pytest.approx(ts[5])
    assert RangeUint(0, 100).getRandom() == int(100 * ts[6])


def test_construction_is_positional_only():
    with pytest.raises(TypeError):
        RangeInt(min=0, max=1)
    with pytest.raises(TypeError):
        RangeFloat()
    with pytest.raises(TypeError):
        RangeTileVector(Vector(0, 0), Vector(1, 1))
    with pytest.raises(OverflowError):
        RangeUint(-1, 0)


def test_integer_ranges_refuse_non_finite_t():
    for range_ in (RangeInt(0, 1), RangeUint(0, 1), RangeTileVector(TileVector(0, 0), TileVector(1, 1))):
        with pytest.raises(ValueError):
            range_.get(float("nan"))
        with pytest.raises(ValueError):
            range_.get(float("inf"))
    assert str(RangeFloat(0, 1).get(float("inf"))) == "nan"


def test_errors_of_script_bounds_pass_through():
    with pytest.raises(TypeError):
        Range("a", "b").get(0.5)
