import random
import struct
import subprocess
import sys

import pytest

from vardo.util import Random, Uint32List, WeightedRandomGenerator


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


class Reference:
    """mt19937 with boost.random's uniform distributions, written out independently."""

    def __init__(self, seed=5489, words=None):
        if words is None:
            words = [seed]
            for i in range(1, 624):
                prev = words[-1]
                words.append((1812433253 * (prev ^ (prev >> 30)) + i) & 0xFFFFFFFF)
        self.mt = random.Random()
        self.mt.setstate((3, tuple(words) + (624,), None))

    def word(self):
        return self.mt.getrandbits(32)

    def integer(self, low, high):
        span = high - low
        if span == 0:
            return low
        if span == 0xFFFFFFFF:
            return low + self.word()
        bucket = 0xFFFFFFFF // (span + 1)
        if 0xFFFFFFFF % (span + 1) == span:
            bucket += 1
        while True:
            value = self.word() // bucket
            if value <= span:
                return low + value

    def real(self, low, high):
        while True:
            value = self.word() / 4294967296.0 * (high - low) + low
            if value < high:
                return value


@pytest.fixture
def ref():
    Random.seed(5489)
    return Reference(5489)


def test_draws_match_mt19937_with_boost_distributions(ref):
    for n in (1, 6, 100, 2**31 - 1, -1, -7):
        low, high = (0, n) if n > 0 else (n, 0)
        assert [Random.get(n) for _ in range(20)] == [ref.integer(low, high) for _ in range(20)]
    for a, b in ((3, 1), (-5, 5), (-2**31, 2**31 - 1)):
        assert [Random.get(a, b) for _ in range(20)] == [ref.integer(min(a, b), max(a, b)) for _ in range(20)]
    for a, b in ((2.5, -1), (0, 0.5), (1, 3.0)):
        assert [Random.get(a, b) for _ in range(20)] == [f32(ref.real(min(a, b), max(a, b))) for _ in range(20)]
    assert [Random.getFloat() for _ in range(20)] == [f32(ref.real(0, 1)) for _ in range(20)]
    assert [Random.getBool() for _ in range(20)] == [ref.integer(0, 1) == 1 for _ in range(20)]
    items = ["a", "b", "c", "d"]
    assert [Random.get(items) for _ in range(20)] == [items[ref.integer(0, 3)] for _ in range(20)]


def test_game_manager_seeds_with_the_time_in_seconds():
    # The generator starts seeded with 5489; the game manager made by the module's
    # initialisation seeds it again with the current time.
    program = (
        "import time\nbefore = int(time.time())\nimport vardo\nafter = int(time.time())\n"
        "from vardo.util import Random\nprint(before, after, Random.get(0, 1000000), Random.getFloat())\n"
    )
    out = subprocess.run([sys.executable, "-c", program], check=True, capture_output=True, text=True).stdout
    before, after, *draws = out.split()
    expected = []
    for seed in range(int(before), int(after) + 1):
        ref = Reference(seed & 0xFFFFFFFF)
        expected.append([str(ref.integer(0, 1000000)), repr(f32(ref.real(0, 1)))])
    assert draws in expected


def test_trivial_draws_do_not_advance(ref):
    assert Random.get(0) == 0
    assert Random.get(5, 5) == 5
    assert Random.get(2.5, 2.5) == 2.5
    assert Random.get(["only"]) == "only"
    assert Random.get(1000) == ref.integer(0, 1000)


def test_bounds_are_inclusive_in_either_order():
    Random.seed(1)
    assert {Random.get(-2) for _ in range(300)} == {-2, -1, 0}
    assert {Random.get(3, 1) for _ in range(300)} == {1, 2, 3}
    assert all(-1 <= Random.get(2.0, -1) < 2 for _ in range(300))


def test_bad_input_raises():
    with pytest.raises(IndexError):
        Random.get([])
    for bounds in ((float("nan"), 1.0), (0.0, float("inf")), (-1e308, 1e308)):
        with pytest.raises(ValueError):
            Random.get(*bounds)
    with pytest.raises(OverflowError):
        Random.seed(-1)
    with pytest.raises(Exception):
        Random()


def test_weights_and_find_index():
    picker = WeightedRandomGenerator()
    assert not picker.hasWeights()
    picker.setWeights([2, 0, 3])
    assert list(picker.totals) == [2, 2, 5]
    assert [picker.findIndex(t) for t in range(5)] == [0, 0, 2, 2, 2]
    Random.seed(3)
    assert 1 not in {picker() for _ in range(300)}
    picker.setWeights([0])
    assert picker.hasWeights()
    weights = Uint32List()
    weights.extend([1, 0, 2])
    picker.setWeights(weights)
    assert list(picker.totals) == [1, 1, 3]


def test_single_weight_draws(ref):
    picker = WeightedRandomGenerator()
    picker.setWeights([1])
    assert picker() == 0
    picker.setWeights([5])
    assert picker() == 0
    ref.integer(0, 4)
    # [1] drew nothing, [5] drew once from [0, 4].
    assert Random.get(1000) == ref.integer(0, 1000)


def test_ranged_pick_is_even_over_its_indices():
    picker = WeightedRandomGenerator()
    picker.setWeights([1, 1, 1, 1])
    Random.seed(7)
    picks = [picker(1, 2) for _ in range(4000)]
    assert set(picks) == {1, 2}
    assert 1800 < picks.count(1) < 2200
    picker.setWeights([5, 1, 2, 9])
    assert {picker(0, 3) for _ in range(500)} == {0, 1, 2, 3}


def test_ranged_pick_matches_the_whole_draw(ref):
    picker = WeightedRandomGenerator()
    picker.setWeights([3, 1, 4, 1, 5])
    assert [picker(0, 4) for _ in range(30)] == [picker.findIndex(ref.integer(0, 13)) for _ in range(30)]


def test_weighted_bad_input_raises_instead_of_ending_the_process():
    picker = WeightedRandomGenerator()
    with pytest.raises(ValueError):
        picker()  # no weights
    picker.setWeights([0, 0])
    with pytest.raises(ValueError):
        picker()  # zero total
    with pytest.raises(ValueError):
        picker.findIndex(0)
    picker.setWeights([1, 0, 1])
    with pytest.raises(IndexError, match="Invalid index provided WeightedRandomGenerator."):
        picker(0, 3)
    with pytest.raises(IndexError):
        picker(2, 1)
    with pytest.raises(ValueError):
        picker(1, 1)  # a range without weight


def test_set_weights_stops_at_a_bad_element():
    picker = WeightedRandomGenerator()
    with pytest.raises(OverflowError):
        picker.setWeights([1, 2, -1, 4])
    assert list(picker.totals) == [1, 3, 0, 0]
    with pytest.raises(TypeError):
        picker.setWeights([1, 1.5])
    assert list(picker.totals) == [1, 0]


def test_totals_are_the_pickers_own():
    picker = WeightedRandomGenerator()
    picker.setWeights([1, 2])
    totals = picker.totals
    picker.setWeights([4, 4, 4])
    assert list(totals) == [4, 8, 12]
    del picker
    assert len(totals) == 3


def test_state_in_a_stream_repeats_the_draws():
    from vardo.io import DataStream

    Random.seed(2024)
    Random.get(10)
    stream = DataStream()
    Random.write(stream)
    draws = [Random.get(-1000, 1000) for _ in range(1000)] + [Random.getFloat() for _ in range(10)]
    Random.read(stream)
    assert [Random.get(-1000, 1000) for _ in range(1000)] + [Random.getFloat() for _ in range(10)] == draws


def test_state_text_is_624_words_that_continue_the_sequence():
    from vardo.io import DataStream

    Random.seed(77)
    for _ in range(700):
        Random.get(5)
    stream = DataStream()
    Random.write(stream)
    text = stream.readString()
    words = text.split(" ")
    assert len(words) == 624 and all(w.isdigit() for w in words)
    ref = Reference(words=[int(w) for w in words])
    assert [Random.get(0, 99999) for _ in range(50)] == [ref.integer(0, 99999) for _ in range(50)]


def test_reading_a_bad_state_raises_and_keeps_the_generator():
    from vardo.io import DataStream

    Random.seed(8)
    expected = Reference(8)
    for stream_text in (None, "", "1 2 3", " ".join(["0"] * 624), " ".join(["x"] * 624)):
        stream = DataStream()
        if stream_text is not None:
            stream.writeString(stream_text)
        with pytest.raises(ValueError):
            Random.read(stream)
    assert Random.get(1000) == expected.integer(0, 1000)
