/*
 * Checks that properties hold a value, write it to and read it from a DataStream, and raise
 * onChange when a read alters it. The plain kinds compare old and new values themselves; the
 * object kind hands both jobs to a script object's own read and write methods. Most tests attach a
 * recording listener through watch, feed a stream and then look at the recorded calls. Values
 * leave a stream in the order they were written, so the order of reads decides what each property
 * sees.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <boost/python.hpp>

#include "support/LogCapture.h"
#include "support/Python.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Property.h"

namespace bp = boost::python;
using vd::DataStream;
using vd::test::LogCapture;
using vd::test::runScript;

namespace {

std::vector<std::uint8_t> bytesOf(const DataStream& stream)
{
    return {reinterpret_cast<const std::uint8_t*>(stream.data()),
            reinterpret_cast<const std::uint8_t*>(stream.data()) + stream.size()};
}

// Each change event's arguments as a tuple, in the script namespace's list calls.
bp::dict watch(vd::Event& event)
{
    // The returned namespace owns the list that record appends to, so a caller keeps it to inspect
    // the events afterwards.
    bp::dict ns = runScript("calls = []\ndef record(*args):\n    calls.append(args)\n");
    event.listen(ns["record"]);
    return ns;
}

// The namespace serves as both globals and locals, so an expression can use names a test has added
// to it.
bool scriptTrue(bp::dict ns, const std::string& expression)
{
    return bp::extract<bool>(bp::eval(expression.c_str(), ns, ns))();
}

}  // namespace

TEST(Property, WriteForms)
{
    DataStream stream;
    vd::PropertyInt(1).write(stream);
    vd::PropertyBool(true).write(stream);
    vd::PropertyStr("abc").write(stream);
    // The int is four bytes, highest first, and the bool one byte. The string is a four-byte
    // length, here 3, followed by its characters without a terminator.
    EXPECT_EQ(bytesOf(stream), (std::vector<std::uint8_t>{0, 0, 0, 1, 1, 0, 0, 0, 3, 'a', 'b', 'c'}));
}

TEST(Property, ReadRaisesOnlyOnARealChange)
{
    vd::PropertyInt property(5);
    bp::dict ns = watch(property.onChange);
    DataStream stream;
    stream.writeInt32(5);
    stream.writeInt32(9);
    stream.writeInt32(-2);

    bp::list given;
    given.append("first");
    property.read(stream, given);  // the current value: nothing at all
    EXPECT_EQ(bp::len(given), 1);
    EXPECT_EQ(bp::len(ns["calls"]), 0);

    property.read(stream, given);
    property.read(stream);
    EXPECT_EQ(property.get(), -2);
    // The caller's list comes first in the event's arguments, with the old and new value added
    // behind it: ('first', 5, 9). That list itself grows, which is why it holds three items below.
    // The read without a list passes just (9, -2).
    EXPECT_TRUE(scriptTrue(ns, "calls == [('first', 5, 9), (9, -2)]"));
    EXPECT_EQ(bp::len(given), 3);
}

TEST(Property, ShortReadChangesNothing)
{
    vd::PropertyStr text("kept");
    vd::PropertyInt number(7);
    bp::dict ns = watch(text.onChange);
    watch(number.onChange);
    DataStream stream;
    stream.writeUint32(10);  // announces ten bytes that never come
    stream.writeUint8('x');
    text.read(stream);
    // The stream has already failed on the string, so this read has no value to take and must keep
    // 7 rather than fall to 0.
    number.read(stream);
    EXPECT_FALSE(stream.good());
    EXPECT_EQ(text.get(), "kept");
    EXPECT_EQ(number.get(), 7);
    EXPECT_EQ(bp::len(ns["calls"]), 0);
}

TEST(Property, ScriptObjectReadAndWriteGoThroughTheObject)
{
    bp::dict ns = runScript(
        "class Counter:\n"
        "    def __init__(self):\n"
        "        self.n = 0\n"
        "    def write(self, stream):\n"
        "        stream.writeInt32(self.n)\n"
        "    def read(self, stream):\n"
        "        n = stream.readInt32()\n"
        "        changed = n != self.n\n"
        "        self.n = n\n"
        "        return changed\n"
        "class Plain:\n"
        "    pass\n"
        "counter = Counter()\n"
        "counter.n = 4\n");
    vd::PropertyObject property(ns["counter"]);
    bp::dict calls = watch(property.onChange);
    DataStream stream;
    property.write(stream);
    EXPECT_EQ(bytesOf(stream), (std::vector<std::uint8_t>{0, 0, 0, 4}));

    stream.writeInt32(6);
    property.read(stream);  // 4: unchanged
    property.read(stream);  // 6: changed
    // Puts the object where the expression below can name it. Old and new value are the same
    // object, since its read method changes it in place, and so the event carries it twice.
    calls["counter"] = ns["counter"];
    EXPECT_TRUE(scriptTrue(calls, "calls == [(counter, counter)] and counter.n == 6"));
    // Compares the pointers: the property must hand back the very object it was given, not an
    // equal one.
    EXPECT_TRUE(property.get().ptr() == bp::object(ns["counter"]).ptr());

    // An object with neither method is accepted: writing adds no bytes and reading raises no
    // event.
    vd::PropertyObject plain(ns["Plain"]());
    bp::dict plainCalls = watch(plain.onChange);
    DataStream empty;
    plain.write(empty);
    plain.read(stream);
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(bp::len(plainCalls["calls"]), 0);
}

TEST(Property, ScriptObjectErrorsAreWarnings)
{
    // Broken fails inside its methods. Odd fails later: its read returns normally, but testing the
    // result for truth raises, so that step has to be guarded as well.
    bp::dict ns = runScript(
        "class Broken:\n"
        "    def read(self, stream):\n"
        "        raise ValueError('cannot read')\n"
        "    def write(self, stream):\n"
        "        raise ValueError('cannot write')\n"
        "class Odd:\n"
        "    def read(self, stream):\n"
        "        return self\n"
        "    def __bool__(self):\n"
        "        raise TypeError('no truth')\n");
    LogCapture log;
    vd::PropertyObject broken(ns["Broken"]());
    vd::PropertyObject odd(ns["Odd"]());
    bp::dict calls = watch(broken.onChange);
    watch(odd.onChange);
    DataStream stream;
    broken.write(stream);
    broken.read(stream);
    odd.read(stream);
    EXPECT_EQ(bp::len(calls["calls"]), 0);
    // A Python error left pending would surface in some later, unrelated call into Python.
    EXPECT_EQ(PyErr_Occurred(), nullptr);

    auto reads = log.find("Failed to read Property: ");
    auto writes = log.find("Failed to write Property: ");
    ASSERT_EQ(reads.size(), 2u);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(reads[0].level, log4cplus::WARN_LOG_LEVEL);
    EXPECT_NE(reads[0].message.find("ValueError'>: cannot read"), std::string::npos) << reads[0].message;
    EXPECT_NE(reads[1].message.find("no truth"), std::string::npos) << reads[1].message;
    EXPECT_NE(writes[0].message.find("cannot write"), std::string::npos) << writes[0].message;
}
