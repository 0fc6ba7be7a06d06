import functools

import pytest

from vardo.log import Log
from vardo.util import EventArg, GameEvent


@pytest.fixture
def errors(log_lines):
    """The ERROR records written while the test runs."""
    return lambda: [line for line in log_lines() if line.startswith("ERROR|")]


def listener(calls, name, answer=None):
    def call(*args, **kwargs):
        calls.append(name)
        return answer
    return call


def test_true_answer_removes_after_the_call():
    calls = []
    event = GameEvent()
    for name, answer in [("A", None), ("B", True), ("C", False)]:
        event.listen(listener(calls, name, answer))
    event.invoke()
    event.invoke()
    assert calls == ["A", "B", "C", "A", "C"]


@pytest.mark.parametrize("answer,stays", [(1, False), (True, False), (0, True), (False, True), (None, True)])
def test_answers(answer, stays):
    calls = []
    event = GameEvent()
    event.listen(listener(calls, "x", answer))
    event.invoke()
    event.invoke()
    assert calls == (["x", "x"] if stays else ["x"])


def test_other_answers_and_failures_are_logged_and_the_rest_still_run(errors):
    calls = []
    event = GameEvent()
    event.listen(listener(calls, "text", "yes"))
    def broken():
        raise ValueError("listener broke")
    event.listen(broken)
    event.listen(listener(calls, "last"))
    event.invoke()
    event.invoke()
    assert calls == ["text", "last"] * 2
    records = errors()
    assert len(records) == 4
    assert all(r.startswith("ERROR|Error invoking event: ") for r in records)
    assert "listener broke" in records[1]


def test_changes_during_a_raise_apply_to_the_next_raise():
    calls = []
    event = GameEvent()
    late = listener(calls, "late")
    def adds():
        calls.append("adds")
        event.listen(late)
    def clears():
        calls.append("clears")
        event.clear()
    event.listen(adds)
    event.listen(clears)
    event.listen(listener(calls, "after"))
    event.invoke()
    assert calls == ["adds", "clears", "after"]
    calls.clear()
    event.invoke()
    assert calls == []


def test_duplicate_true_listener_is_called_and_removed_twice():
    calls = []
    event = GameEvent()
    once = listener(calls, "once", True)
    event.listen(once)
    event.listen(once)
    event.invoke()
    event.invoke()
    assert calls == ["once", "once"]


def test_remove_identity():
    class Thing:
        def handle(self):
            pass

    event = GameEvent()
    thing = Thing()
    assert event.remove(thing.handle) is False
    event.listen(thing.handle)
    assert event.remove(listener=thing.handle) is True  # a fresh bound method compares equal
    assert event.remove(thing.handle) is False

    def f(*args):
        pass

    event.listen(functools.partial(f, 1))
    assert event.remove(functools.partial(f, 2)) is False
    assert event.remove(functools.partial(f, 1)) is True


def test_partial_like_listener_without_args_fails_remove():
    class Half:
        func = print

    event = GameEvent()
    event.listen(functools.partial(print))
    with pytest.raises(AttributeError):
        event.remove(Half())


def test_invoke_arities():
    seen = []
    event = GameEvent()
    event.invoke(1, 2)  # no listeners: nothing happens
    event.listen(lambda *args: seen.append(args))
    for n in range(9):
        event.invoke(*range(n))
    assert seen == [tuple(range(n)) for n in range(9)]
    with pytest.raises(TypeError):
        event.invoke(*range(9))
    with pytest.raises(TypeError):
        event.invoke(x=1)
    assert len(seen) == 9


def test_invoke_expand():
    seen = []
    event = GameEvent()
    event.listen(lambda *args, **kwargs: seen.append((args, kwargs)))
    event.invokeExpand([1, 2], {"x": 3})
    event.invokeExpand(args=[], kargs={})
    assert seen == [((1, 2), {"x": 3}), ((), {})]
    with pytest.raises(TypeError):
        event.invokeExpand((1, 2), {})
    with pytest.raises(TypeError):
        event.invokeExpand([1])


def test_event_arg():
    arg = EventArg(value=5)
    assert arg.start == 5 and arg.final == 5
    event = GameEvent()
    def raise_it(a):
        a.final = 7
    event.listen(raise_it)
    event.invoke(arg)
    assert arg.start == 5 and arg.final == 7
