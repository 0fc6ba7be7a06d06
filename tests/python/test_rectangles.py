import pytest

from vardo.util import (ChunkRect, PixelRect, PixelVector, Rect, RegionRect, SegmentRect, SubtileRect, TileRect,
                        TileVector, Vector)


def fields(r):
    return (r.left, r.top, r.width, r.height)


@pytest.mark.parametrize("value, expected", [
    (PixelRect(8, 8, 16, 16).asTile(), TileRect(0, 0, 1, 1)),
    (SubtileRect(1, 1, 3, 3).asTile(), TileRect(0, 0, 1, 1)),
    (PixelRect(-17, -1, 33, 15).asTile(), TileRect(-1, 0, 2, 0)),
    (TileRect(1, -2, 3, 4).asPixel(), PixelRect(16, -32, 48, 64)),
    (TileRect(1, -2, 3, 4).asRect(), Rect(16, -32, 48, 64)),
    (PixelRect(Rect(-0.5, 7.9, 2.99, -3.5)), PixelRect(0, 7, 2, -3)),
    (SegmentRect(ChunkRect(1, 0, 1, 2)), SegmentRect(4, 0, 4, 8)),
    (RegionRect(rect=SegmentRect(17, 15, 16, 40)), RegionRect(1, 0, 1, 2)),
    (Rect(PixelRect(1, 2, 3, 4)), Rect(1, 2, 3, 4)),
])
def test_conversions_field_by_field(value, expected):
    assert type(value) is type(expected)
    assert value == expected


def test_float_conversions_and_library_rectangle():
    assert fields(Rect(8, 16, 4, 2).asTile()) == (0.5, 1, 0.25, 0.125)
    assert Rect(1, 2, 3, 4).asPixel() == Rect(1, 2, 3, 4)
    with pytest.raises(ValueError):
        PixelRect(Rect(0, 0, float("nan"), 1))


@pytest.mark.parametrize("rect, point, loop, inside", [
    (PixelRect(0, 0, 10, 10), (0, 0), 0, True),
    (PixelRect(0, 0, 10, 10), (10, 5), 0, False),
    (PixelRect(0, 0, 10, 10), (5, 10), 0, False),
    (PixelRect(0, 0, 10, 10), (9, 9), 0, True),
    (Rect(95, 0, 10, 10), (2, 5), 100, True),
    (Rect(95, 0, 10, 10), (2, 5), 0, False),
    (Rect(-5, 0, 10, 10), (97, 5), 100, True),
    (Rect(-5, 0, 10, 10), (2, 5), 100, True),
    (Rect(90, 0, 10, 10), (0, 5), 100, False),  # the copy at -10 ends at 0
    (PixelRect(0, 0, 0, 10), (0, 0), 0, False),
    (PixelRect(0, 0, -5, 10), (-2, 0), 0, False),
])
def test_contains(rect, point, loop, inside):
    assert rect.contains(*point, loop) is inside
    assert rect.contains(x=point[0], y=point[1], loopWidth=loop) is inside
    vector = (Vector if type(rect) is Rect else PixelVector)(*point)
    assert rect.contains(vector, loop) is inside
    assert rect.contains(position=vector, loopWidth=loop) is inside


@pytest.mark.parametrize("a, b, loop, hit, overlap", [
    (PixelRect(0, 0, 10, 10), PixelRect(10, 0, 10, 10), 0, False, (0, 0, 0, 0)),
    (PixelRect(0, 0, 10, 10), PixelRect(0, 10, 10, 10), 0, False, (0, 0, 0, 0)),
    (PixelRect(0, 0, 10, 10), PixelRect(9, 9, 10, 10), 0, True, (9, 9, 1, 1)),
    (SubtileRect(0, 0, 4, 4), SubtileRect(2, 2, 4, 4), 0, True, (2, 2, 2, 2)),
    (Rect(0, 0, 10, 10), Rect(95, 0, 10, 10), 100, True, (100, 0, 5, 10)),
    (Rect(95, 0, 10, 10), Rect(0, 0, 10, 10), 100, True, (0, 0, 5, 10)),
    (Rect(0, 0, 10, 10), Rect(95, 0, 10, 10), 0, False, (0, 0, 0, 0)),
    (Rect(90, 0, 10, 10), Rect(0, 0, 10, 10), 100, False, (0, 0, 0, 0)),
    (Rect(0, 0, 10, 10), Rect(90, 0, 10, 10), 100, False, (0, 0, 0, 0)),
    (Rect(-5, 0, 10, 10), Rect(96, 0, 2, 2), 100, True, (96, 0, 2, 2)),
    (TileRect(0, 0, 0, 5), TileRect(0, 0, 0, 5), 0, False, (0, 0, 0, 0)),
])
def test_intersects(a, b, loop, hit, overlap):
    result = type(a)(1, 1, 1, 1)
    assert a.intersects(b, result, loop) is hit
    assert fields(result) == overlap
    assert a.intersects(b, loop) is hit
    assert a.intersects(rect=b, loopWidth=loop) is hit
    assert a.intersects(rect=b, intersection=result, loopWidth=loop) is hit


def test_properties_and_edges():
    r = TileRect(1, 2, 3, 4)
    assert (r.x, r.y) == (1, 2) and (r.right, r.bottom) == (4, 6)
    assert r.position == TileVector(1, 2) and r.topLeft == TileVector(1, 2)
    assert r.size == TileVector(3, 4)
    assert (r.topRight, r.bottomLeft, r.bottomRight) == (TileVector(4, 2), TileVector(1, 6), TileVector(4, 6))
    r.position.x = 50  # a new vector: the rectangle keeps its place
    assert r.left == 1
    r.x, r.top, r.width, r.height = 5, 6, 7, 8
    assert fields(r) == (5, 6, 7, 8)
    with pytest.raises(AttributeError):
        r.right = 3


def test_relative_changes():
    r = PixelRect(position=PixelVector(1, 2), size=PixelVector(3, 4))
    r.move(1, 1)
    r.move(PixelVector(-2, 0))
    r.resize(width=1, height=-1)
    assert fields(r) == (0, 3, 4, 3)
    r.adjust(x=1, y=1, width=1, heigth=1)
    assert fields(r) == (1, 4, 5, 4)
    f = Rect(0, 0, 1, 1)
    f.move(position=Vector(0.5, 0.25))
    assert fields(f) == (0.5, 0.25, 1, 1)


def test_equality_hash_and_text():
    assert Rect(1, 2, 3, 4) == Rect(1, 2, 3, 4) and Rect(1, 2, 3, 4) != Rect(1, 2, 3, 5)
    assert len({PixelRect(0, 0, 1, 1), PixelRect(0, 0, 1, 1)}) == 1
    assert PixelRect(0, 0, 1, 1) != TileRect(0, 0, 1, 1)
    assert repr(Rect(0, 0.25, 16, 1.0 / 3)) == "<Rect(x=0, y=0.25, width=16, height=0.333333)>"
    assert repr(ChunkRect(-1, 2, 3, 4)) == "<ChunkRect(x=-1, y=2, width=3, height=4)>"


def test_wrong_classes_are_type_errors():
    r = PixelRect(0, 0, 10, 10)
    with pytest.raises(TypeError):
        r.intersects(TileRect(0, 0, 1, 1))
    with pytest.raises(TypeError):
        r.contains(Vector(1, 1))
    with pytest.raises(TypeError):
        r.move(TileVector(1, 1))
    assert fields(r) == (0, 0, 10, 10)
