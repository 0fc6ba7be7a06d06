import pytest

from vardo.util import ObjectMap, StringSet, Uint32Set

SET_CLASSES = [(StringSet, "a", "b", 5), (Uint32Set, 1, 2, "x")]


@pytest.mark.parametrize("cls,member,other,wrong", SET_CLASSES)
def test_set_protocol(cls, member, other, wrong):
    s = cls()
    assert len(s) == 0
    s.add(member)
    s.add(member)
    assert len(s) == 1 and s.has(member) and member in s
    assert other not in s
    assert wrong not in s  # another type is simply not a member
    assert s[member] == member
    with pytest.raises(KeyError, match="Invalid key"):
        s[other]
    with pytest.raises(TypeError, match="Invalid index type"):
        s[wrong]
    for index in (slice(0, 1), slice(None)):
        with pytest.raises(RuntimeError, match="Slicing not supported"):
            s[index]
        with pytest.raises(RuntimeError, match="Slicing not supported"):
            s[index] = member
        with pytest.raises(RuntimeError, match="Slicing not supported"):
            del s[index]
    # Missing members are no error for either way of removing.
    s.remove(other)
    del s[other]
    assert list(s) == [member]
    del s[member]
    assert len(s) == 0
    s.add(other)
    s.clear()
    assert len(s) == 0


@pytest.mark.parametrize("cls,member,other,wrong", SET_CLASSES)
def test_set_methods_refuse_other_types(cls, member, other, wrong):
    s = cls()
    for method in (s.add, s.remove, s.has):
        with pytest.raises(TypeError):  # the binding's argument error
            method(wrong)
    assert len(s) == 0


def test_string_set_assignment_inserts_the_key():
    s = StringSet()
    with pytest.raises(TypeError, match="Invalid assignment"):
        s["k"] = 5
    assert len(s) == 0
    s["key"] = "value"
    assert list(s) == ["key"]
    with pytest.raises(TypeError, match="Invalid index type"):
        s[3] = "value"


def test_string_set_iterates_in_byte_order_and_takes_bytes():
    s = StringSet()
    for name in ["b", "B", "a", "ab", ""]:
        s.add(name)
    s.add(b"c")
    assert list(s) == ["", "B", "a", "ab", "b", "c"]
    assert b"ab" in s


def test_uint32_set_out_of_range_is_no_member():
    s = Uint32Set()
    s.add(4294967295)
    assert 4294967295 in s
    assert -1 not in s
    assert 2**32 not in s
    with pytest.raises(OverflowError):
        s.add(-1)
    assert sorted(s) == [4294967295]


def test_object_map():
    m = ObjectMap()
    value = {"hp": 3}
    m["b"] = value
    m["a"] = None
    assert len(m) == 2 and "a" in m and 5 not in m
    assert m["b"] is value
    with pytest.raises(KeyError, match="Invalid key"):
        m["missing"]
    with pytest.raises(TypeError, match="Invalid index type"):
        m[1] = 2
    entries = [(entry.key(), entry.data()) for entry in m]
    assert entries == [("a", None), ("b", value)]
    del m["a"]
    assert list(e.key() for e in m) == ["b"]
    with pytest.raises(RuntimeError, match="Slicing not supported"):
        m[0:1]
