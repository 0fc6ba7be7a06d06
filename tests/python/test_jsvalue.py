import math

import pytest

from vardo.graphic.ui import AwesomiumError, JSArray, JSObject, JSObjectType, JSValue


@pytest.mark.parametrize(
    "source, kind, text",
    [
        (b"abc", "isString", "abc"),
        ("abc", "isString", "abc"),
        ("h\u00e9", "isString", "h\u00e9"),
        (1.5, "isDouble", "1.5"),
        (3, "isInteger", "3"),
        (-(2**31), "isInteger", "-2147483648"),
        (2**40, "isDouble", "1099511627776"),
        (True, "isBoolean", "true"),
        (False, "isBoolean", "false"),
    ],
)
def test_value_kind_follows_the_python_type(source, kind, text):
    value = JSValue(source)
    assert getattr(value, kind)()
    assert value.toString() == text
    kinds = ["isString", "isDouble", "isInteger", "isBoolean", "isArray", "isObject", "isNull", "isUndefined"]
    assert [k for k in kinds if getattr(value, k)()] == [kind]


def test_numbers_and_booleans_keep_their_values():
    assert JSValue(3).toInteger() == 3
    assert JSValue(3).isNumber() and JSValue(1.5).isNumber()
    assert JSValue(True).toBoolean() is True
    assert JSValue(True).toInteger() == 1
    assert JSValue(2**40).toDouble() == 2.0**40


def test_undefined_null_and_empty_string():
    assert JSValue().isUndefined()
    assert JSValue.undefined().isUndefined()
    # null has always given scripts the undefined value.
    assert JSValue.null().isUndefined()
    assert JSValue("").toString() == ""
    assert JSValue(b"").toString() == ""
    assert JSValue().toString() == "undefined"


def test_bytes_that_are_not_utf8_still_come_back_as_str():
    assert JSValue(b"a\xffb").toString() == "a\ufffdb"


@pytest.mark.parametrize("source", [None, [1, 2], {"a": 1}, object()])
def test_unsupported_types_raise(source):
    with pytest.raises(TypeError):
        JSValue(source)


@pytest.mark.parametrize(
    "source, boolean, integer, double",
    [
        ("42", True, 42, 42.0),
        ("", False, 0, 0.0),
        ("abc", True, 0, math.nan),
        (0, False, 0, 0.0),
        (2.9, True, 2, 2.9),
        (-2.9, True, -2, -2.9),
    ],
)
def test_conversions_follow_javascript(source, boolean, integer, double):
    value = JSValue(source)
    assert value.toBoolean() is boolean
    assert value.toInteger() == integer
    if math.isnan(double):
        assert math.isnan(value.toDouble())
    else:
        assert value.toDouble() == double


def test_copy_constructor_copies():
    array = JSArray()
    array.push(JSValue(1))
    original = JSValue(array)
    copy = JSValue(original)
    inner = copy.toArray()
    inner.push(JSValue(2))
    assert copy.toArray().size() == 1
    assert original.toArray().size() == 1


def test_elements_are_copies_but_push_and_insert_change_the_array():
    inner = JSArray()
    inner.push(JSValue(1))
    array = JSArray()
    array.push(JSValue(inner))
    element = array.at(0).toArray()
    element.push(JSValue(2))
    array[0].toArray().push(JSValue(3))
    assert array.at(0).toArray().size() == 1

    array.push(JSValue("last"))
    array.insert(JSValue("first"), 0)
    assert [array[i].toString() for i in range(array.size())] == ["first", "1", "last"]
    assert array.capacity() >= array.size()


def test_array_edits_and_bounds():
    array = JSArray()
    for i in range(3):
        array.push(JSValue(i))
    array.insert(JSValue(9), 3)
    assert [v.toInteger() for v in array] == [0, 1, 2, 9]
    array.erase(1)
    array.pop()
    assert [v.toInteger() for v in array] == [0, 2]
    for reach in (lambda: array.at(2), lambda: array[2], lambda: array.erase(2),
                  lambda: array.insert(JSValue(1), 3)):
        with pytest.raises(IndexError):
            reach()
    assert array.at(1).toInteger() == 2
    array.clear()
    array.pop()
    assert array.size() == 0


def test_local_object_properties():
    obj = JSObject()
    assert obj.type() == JSObjectType.kJSObjectType_Local
    obj.setProperty("b", JSValue(1))
    obj.setProperty("a", JSValue("x"))
    obj.setProperty(b"b", JSValue(2))
    assert [n.toString() for n in obj.getPropertyNames()] == ["b", "a"]
    assert obj.hasProperty("a") and not obj.hasProperty("c")
    assert obj.getProperty("b").toInteger() == 2
    assert obj.getProperty("c").isUndefined()
    assert obj.lastError() == AwesomiumError.kError_None
    assert obj.toString() == "[object Object]"

    value = JSValue(obj)
    assert value.isObject()
    copy = value.toObject()
    copy.setProperty("c", JSValue(3))
    assert not value.toObject().hasProperty("c")


def test_local_object_has_no_custom_methods():
    obj = JSObject()
    obj.setCustomMethod("save", False)
    assert obj.lastError() == AwesomiumError.kError_BadParameters
    assert not obj.hasMethod("save")
    assert obj.getMethodNames().size() == 0
    assert obj.invoke("save", JSArray()).isUndefined()
    assert obj.lastError() == AwesomiumError.kError_BadParameters


def test_enumeration_values():
    assert [int(JSObjectType.kJSObjectType_Local), int(JSObjectType.kJSObjectType_Remote),
            int(JSObjectType.kJSObjectType_RemoteGlobal)] == [0, 1, 2]
    names = ["kError_None", "kError_BadParameters", "kError_ObjectGone", "kError_ConnectionGone",
             "kError_TimedOut", "kError_WebViewGone", "kError_Generic"]
    assert [int(getattr(AwesomiumError, n)) for n in names] == list(range(7))
