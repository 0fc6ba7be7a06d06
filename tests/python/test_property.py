import pytest

from vardo.util import Property, PropertyBool, PropertyInt, PropertyStr


def watch(prop):
    calls = []
    prop.onChange.listen(lambda *args: calls.append(args))
    return calls


def test_initial_values():
    assert PropertyInt().get() == 0
    assert PropertyBool().get() is False
    assert PropertyStr().get() == ""
    assert Property().get() is None


@pytest.mark.parametrize(
    "cls,old,new",
    [(PropertyInt, 5, 5), (PropertyInt, 0, -7), (PropertyBool, False, True), (PropertyStr, "", "abc")],
)
def test_set_raises_with_old_and_new_even_when_equal(cls, old, new):
    prop = cls()
    prop.set(old)
    calls = watch(prop)
    prop.set(value=new)
    assert calls == [(old, new)]
    assert prop.get() == new


def test_set_of_script_objects():
    prop = Property()
    calls = watch(prop)
    first, second = object(), [1]
    prop.set(first)
    prop.set(second)
    assert calls == [(None, first), (first, second)]
    assert prop.get() is second


def test_listeners_see_new_value_after_one_argument_set_and_old_after_two():
    prop = PropertyInt()
    seen = []
    prop.onChange.listen(lambda *args: seen.append((args, prop.get())))
    prop.set(1)
    args = ["first"]
    prop.set(2, args)
    assert seen == [((0, 1), 1), (("first", 1, 2), 1)]
    assert args == ["first", 1, 2]  # the caller's list is changed
    assert prop.get() == 2


def test_second_argument_must_be_a_list():
    prop = PropertyStr()
    with pytest.raises(TypeError):
        prop.set("x", ("a",))
    assert prop.get() == ""


def test_on_change_is_the_property_own_event():
    prop = PropertyBool()
    event = prop.onChange
    calls = []
    event.listen(lambda old, new: calls.append(new))
    prop.set(True)
    assert calls == [True]
    assert prop.onChange.remove(event.clear) is False
    with pytest.raises(AttributeError):
        prop.onChange = event


def test_failing_listener_does_not_stop_the_set():
    prop = PropertyInt()
    prop.onChange.listen(lambda old, new: 1 / 0)
    prop.set(3)
    assert prop.get() == 3
    prop.set(4, [])
    assert prop.get() == 4
