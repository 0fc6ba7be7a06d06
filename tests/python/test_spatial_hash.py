import gc
import math

import pytest

from vardo.util import Rect, SpatialHash, Vector, PixelVector
from vardo.world import SegmentList
from vardo.world.realm import RealmSize


class Thing:
    """A script object that knows its own area; compares equal to every other Thing
    and is unhashable, which the hash must not mind."""

    def __init__(self, left, top, width, height):
        self.area = Rect(left, top, width, height)

    def getArea(self):
        return self.area

    def __eq__(self, other):
        return isinstance(other, Thing)

    __hash__ = None


@pytest.fixture
def realm():
    return RealmSize(PixelVector(4096, 2048))


@pytest.fixture
def spatial(realm):
    return SpatialHash(256, realm)


def contains(objects, obj):
    return any(o is obj for o in objects)


@pytest.mark.parametrize(
    "x, y, section",
    [
        (300, 600, 2 + 1 * 8),
        (-100, 600, 2 + 15 * 8),  # wraps to x = 3996
        (4196, 0, 0),  # wraps to x = 100
        (100, -10, -1),  # above the realm: not clamped
        (1e12, 0, 0),  # far out, still one step
    ],
)
def test_section_of_a_point(spatial, x, y, section):
    assert spatial.getSection(Vector(x, y)) == section


def test_an_area_is_filed_with_one_extra_column_and_row(spatial):
    assert list(spatial.getSections(rect=Rect(10, 10, 100, 100))) == [0, 1, 8, 9]
    assert list(spatial.getSections(Rect(10, 10, -300, 100))) == []
    thing = Thing(10, 10, 100, 100)
    spatial.add(thing)
    # Section 9 is one of its four although the area lies inside section 0.
    spatial.clearSections([0, 1, 8])
    near_nine = Rect(300, 300, 1, 1)  # sections 9, 10, 17, 18
    assert contains(spatial.getNearby(near_nine), thing)
    nine = SegmentList()
    nine.append(9)
    spatial.clearSections(nine)
    assert spatial.getNearby(near_nine) == []


def test_adding_twice_and_equal_objects(spatial):
    first, second = Thing(10, 10, 100, 100), Thing(10, 10, 100, 100)
    for obj in (first, first, second):
        spatial.add(obj)
    everything = spatial.getAll()
    assert len(everything) == 2
    assert contains(everything, first) and contains(everything, second)
    assert len(spatial.getNearby(Rect(0, 0, 10, 10))) == 2


def test_a_flat_area_is_never_added(spatial):
    for flat in (Thing(10, 10, 0, 100), Thing(10, 10, 100, 0)):
        spatial.add(flat)
        assert not spatial.has(flat)
    assert spatial.getAll() == []


def test_clear_sections_keeps_objects_in_all(spatial):
    thing = Thing(10, 10, 100, 100)
    spatial.add(thing)
    sections = spatial.getSections(thing.getArea())
    assert isinstance(sections, SegmentList)
    spatial.clearSections(sections)
    assert spatial.has(thing)
    assert spatial.getNearby(thing.getArea()) == []
    spatial.remove(thing)
    assert not spatial.has(thing)
    spatial.add(thing)
    spatial.clear()
    assert spatial.getAll() == [] and spatial.getNearby(thing.getArea()) == []


def test_get_only_through_the_section_of_the_current_centre(spatial):
    thing = Thing(10, 10, 100, 100)
    spatial.add(thing)
    assert contains(spatial.get([0, 1, 8, 9]), thing)
    assert spatial.get(SegmentList()) == []
    assert spatial.get([1, 8, 9, 12345]) == []
    thing.area = Rect(300, 10, 100, 100)  # centre now in section 8
    assert spatial.get([0]) == []
    assert contains(spatial.get([8]), thing)


def test_nearby_across_the_right_edge(spatial):
    left_edge = Thing(5, 5, 10, 10)
    spatial.add(left_edge)
    assert contains(spatial.getNearby(Rect(4050, 0, 100, 20)), left_edge)


def test_bad_objects_and_arguments(spatial, realm):
    class NoArea:
        pass

    class WrongArea:
        def getArea(self):
            return (1, 2, 3, 4)

    for obj in (NoArea(), WrongArea()):
        with pytest.raises(Exception):
            spatial.add(obj)
        assert not spatial.has(obj)
    with pytest.raises(TypeError):
        spatial.get(["not a section"])
    with pytest.raises(ValueError):
        SpatialHash(0, realm)


def test_non_finite_or_far_coordinates_are_refused(spatial):
    for bad in (math.nan, math.inf, -math.inf):
        with pytest.raises(ValueError):
            spatial.getSection(Vector(bad, 0))
        with pytest.raises(ValueError):
            spatial.getSections(Rect(0, bad, 10, 10))
        thing = Thing(bad, 0, 10, 10)
        with pytest.raises(ValueError):
            spatial.add(thing)
        assert not spatial.has(thing)
    with pytest.raises(ValueError):
        spatial.getSection(Vector(0, 1e30))
    with pytest.raises(ValueError):
        spatial.getNearby(Rect(0, 0, 10, 3e38))


def test_a_realm_without_width_does_not_wrap():
    spatial = SpatialHash(256, RealmSize(PixelVector(0, 2048)))
    assert spatial.getSection(Vector(-300, 10)) == -2 * 8
    assert spatial.getSection(Vector(1000, 10)) == 3 * 8
    assert list(spatial.getSections(Rect(-300, 0, 10, 10))) == [-16, -15, -8, -7]


def test_the_hash_keeps_its_realm_size_alive():
    spatial = SpatialHash(256, RealmSize(PixelVector(4096, 2048)))
    gc.collect()
    reuse = [RealmSize(PixelVector(1, 1)) for _ in range(100)]  # would take a freed record
    assert spatial.getSection(Vector(-100, 600)) == 122


def test_get_survives_areas_that_change_the_hash(spatial):
    class Meddler(Thing):
        meddle = False

        def getArea(self):
            if Meddler.meddle:
                spatial.clear()
                spatial.add(Thing(10, 10, 20, 20))
            return self.area

    meddlers = [Meddler(10, 10, 20, 20) for _ in range(5)]
    for obj in meddlers:
        spatial.add(obj)
    Meddler.meddle = True
    assert len(spatial.get([0])) == 5
    assert len(spatial.getAll()) == 1
