#include <string>

#include <gtest/gtest.h>

#include <boost/python.hpp>

#include "support/Python.h"
#include "vd/world/KeysDrives.h"

namespace bp = boost::python;

namespace {

// An input system whose keys are whole numbers: a walk of the number modulo 7, counted asks.
const char* const INPUT = R"(
class Input:
    def __init__(self):
        self.asked = 0
    def getChoices(self):
        return [0, 1]
    def handle(self, step, id, keys, time):
        pass
    def drive(self, keys):
        self.asked += 1
        return (float(keys % 7), 0.0)

input = Input()
)";

}  // namespace

// A guest sending ever new bytes for its keys: the keys known by their bytes are at most
// MOST_BYTES, the next starting them again; keys sent again in bytes known ask the input
// system nothing and keep their speeds.
TEST(KeysDrivesTest, KeysKnownByTheirBytesAreBoundAndAskedOnce)
{
    bp::object input = vd::test::runScript(INPUT)["input"];
    vd::KeysDrives drives;
    drives.refresh(input, 1);
    const vd::NetworkId guest(9);
    const auto send = [&](int keys) {
        drives.learn(guest, bp::object(keys), "k" + std::to_string(keys));
    };
    for (int keys = 0; keys < static_cast<int>(vd::KeysDrives::MOST_BYTES); ++keys) {
        send(keys);
    }
    EXPECT_EQ(drives.bytesKnown(), vd::KeysDrives::MOST_BYTES);
    const int asked = bp::extract<int>(input.attr("asked"));
    // Sent again, in new objects: known by their bytes.
    drives.refresh(input, 2);
    send(3);
    EXPECT_EQ(bp::extract<int>(input.attr("asked"))(), asked);
    ASSERT_TRUE(drives.steeringOf(guest).drive);
    EXPECT_EQ(drives.steeringOf(guest).drive(bp::object(3))->walk, 3.0f);
    // One more new one: the table starts again with it.
    send(static_cast<int>(vd::KeysDrives::MOST_BYTES));
    EXPECT_EQ(drives.bytesKnown(), 1u);
}
