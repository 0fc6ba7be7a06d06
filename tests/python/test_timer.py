import pytest

from vardo.util import Timer, hours, minutes, seconds


def test_countdown():
    timer = Timer()
    assert timer.expired() and timer.percentage() == 0
    timer.reset(time=4000)
    timer.update(frameTime=1000)
    assert timer.remaining() == 3000 and timer.total() == 4000
    assert timer.percentage() == 0.75
    timer.update(5000)
    assert timer.remaining() == 0 and timer.expired()
    timer.update(-20)
    assert timer.remaining() == 20


def test_negative_times():
    timer = Timer(time=-5)
    assert (timer.total(), timer.remaining(), timer.expired()) == (-5, -5, False)
    timer -= 0
    assert timer.expired()
    timer.reset(-5)
    assert (timer.total(), timer.remaining()) == (0, 0)
    timer.reset()
    assert timer.expired()


def test_in_place_operators_give_back_a_copy():
    timer = Timer(1000)
    timer.update(1000)
    original = timer
    timer += 500
    assert timer is not original
    assert original.remaining() == 500 and timer.remaining() == 500
    assert timer.total() == 1000 and not timer.expired()
    timer += 1000
    assert timer.percentage() == 1.5
    assert original.remaining() == 500
    timer -= 2000
    assert timer.remaining() == 0


@pytest.mark.parametrize(
    "function,time,expected",
    [
        (seconds, 2, 2000),
        (seconds, 1.5, 1500),
        (seconds, -0.0015, -1),
        (minutes, 0.5, 30000),
        (hours, 1, 3600000),
        (hours, -2, -7200000),
    ],
)
def test_conversions(function, time, expected):
    result = function(time=time)
    assert result == expected and isinstance(result, int)


@pytest.mark.parametrize("function,time", [(seconds, 3000000), (hours, 1000.0), (minutes, float("nan")), (seconds, 2**40)])
def test_conversions_out_of_range_are_refused(function, time):
    with pytest.raises((OverflowError, TypeError)):
        function(time)
