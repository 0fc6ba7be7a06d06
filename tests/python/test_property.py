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


def stream_of(*writes):
    from vardo.io import DataStream

    stream = DataStream()
    for method, value in writes:
        getattr(stream, method)(value)
    return stream


@pytest.mark.parametrize(
    "prop,expected",
    [(PropertyInt(), [0, 0, 0, 1]), (PropertyBool(), [1]), (PropertyStr(), [0, 0, 0, 3, 97, 98, 99])],
)
def test_write_forms(prop, expected):
    prop.set({PropertyInt: 1, PropertyBool: True, PropertyStr: "abc"}[type(prop)])
    stream = stream_of()
    prop.write(stream)
    assert [stream.readUint8() for _ in range(stream.size())] == expected


def test_read_of_the_current_value_raises_nothing():
    prop = PropertyStr()
    prop.set("same")
    calls = watch(prop)
    args = ["kept"]
    prop.read(stream_of(("writeString", "same")), args)
    assert calls == [] and args == ["kept"]


def test_read_of_a_new_value():
    prop = PropertyInt()
    calls = watch(prop)
    stream = stream_of(("writeInt32", 3), ("writeInt32", 4), ("writeInt32", 5))
    prop.read(stream)
    prop.read(stream=stream)  # a fresh list each time: still exactly two arguments
    prop.read(stream, ["extra"])
    assert calls == [(0, 3), (3, 4), ("extra", 4, 5)]
    assert prop.get() == 5
    with pytest.raises(TypeError):
        prop.read(stream, ("not", "a list"))


def test_script_object_property_streams_through_the_object():
    class Position:
        def __init__(self):
            self.x = 0

        def write(self, stream):
            stream.writeInt32(self.x)

        def read(self, stream):
            x = stream.readInt32()
            changed, self.x = x != self.x, x
            return changed

    position = Position()
    prop = Property()
    prop.set(position)
    calls = watch(prop)
    position.x = 8
    stream = stream_of()
    prop.write(stream)
    position.x = 0
    prop.read(stream)
    assert position.x == 8 and calls == [(position, position)]
    assert prop.get() is position


def test_script_object_without_stream_methods():
    prop = Property()
    prop.set(object())
    calls = watch(prop)
    stream = stream_of(("writeInt32", 1))
    prop.write(stream)
    prop.read(stream)
    assert stream.size() == 4 and stream.readInt32() == 1
    assert calls == []


def test_script_object_read_error_is_contained():
    class Broken:
        def read(self, stream):
            raise ValueError("nope")

    prop = Property()
    prop.set(Broken())
    calls = watch(prop)
    prop.read(stream_of())
    assert calls == []
