/*
 * Exercises a game clock that carries elapsed time into minutes, hours and days, tells Python
 * listeners about changes, and takes its sky colours from an image with one column per hour. The
 * fixture writes a sky whose pixels follow a formula before each of its tests, so expected colours
 * are computed instead of read back from the file. Tests that count events set the clock up first,
 * then attach listeners, then act, because a listener records only what happens after it is
 * attached. Other tests cover fading between two skies, refused images and the saved byte form.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/python.hpp>
#include <SFML/Graphics/Image.hpp>

#include "support/LogCapture.h"
#include "support/Python.h"
#include "support/TempFolder.h"
#include "vd/foundation/DataStream.h"
#include "vd/world/WorldTime.h"

namespace bp = boost::python;
using vd::WorldTime;

namespace {

// Column x of row r holds (x * 10 + r, 255 - x * 10, r * 100, 200 + x) unless a colour
// function is given.
void writeSky(const std::string& path, unsigned width = 24, unsigned height = 3, int shift = 0)
{
    sf::Image image;
    image.create(width, height);
    for (unsigned x = 0; x < width; ++x) {
        for (unsigned y = 0; y < height; ++y) {
            // The shift moves all four channels by the same amount modulo 256, which yields a
            // second sky that differs from the first in every pixel. Column 3, row 1 is (31, 225,
            // 100, 203) with shift 0 and (91, 29, 160, 7) with shift 60.
            image.setPixel(x, y,
                           sf::Color((x * 10 + y + shift) % 256, (255 - x * 10 + shift) % 256, (y * 100 + shift) % 256,
                                     (200 + x + shift) % 256));
        }
    }
    // saveToFile does not create missing directories, so the parent has to exist first.
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
    ASSERT_TRUE(image.saveToFile(path));
}

// Must stay the same formula as in writeSky, since the tests compare colours exactly.
sf::Color skyPixel(unsigned x, unsigned y, int shift = 0)
{
    return sf::Color((x * 10 + y + shift) % 256, (255 - x * 10 + shift) % 256, (y * 100 + shift) % 256,
                     (200 + x + shift) % 256);
}

class WorldTimeTest : public testing::Test {
protected:
    // The WorldTime constructor loads this path, so the image has to be on disk before a test body
    // creates a clock.
    void SetUp() override { writeSky("mods/core/environment/sky.png"); }

    // Records (name, old, new) of every change of days, hours and minutes.
    bp::dict watch(WorldTime& time)
    {
        // listener is a factory so that each lambda keeps its own name. The script binds calls to
        // a new list, so a second watch on the same clock starts from empty even though the
        // earlier listeners stay attached.
        bp::dict ns = vd::test::runScript(
            "calls = []\n"
            "def listener(name):\n"
            "    return lambda old, new: calls.append((name, old, new))\n");
        time.days.onChange.listen(ns["listener"]("days"));
        time.hours.onChange.listen(ns["listener"]("hours"));
        time.minutes.onChange.listen(ns["listener"]("minutes"));
        return ns;
    }

    // Turns each recorded tuple into its Python text, such as "('hours', 13, 14)", so one string
    // comparison checks name, old value and new value. The list is read when this is called, so
    // call it after the action under test.
    static std::vector<std::string> calls(const bp::dict& ns)
    {
        std::vector<std::string> out;
        bp::list list(ns["calls"]);
        for (bp::ssize_t i = 0; i < bp::len(list); ++i) {
            out.push_back(bp::extract<std::string>(bp::str(list[i])));
        }
        return out;
    }

    vd::test::TempFolder m_folder;
};

}  // namespace

TEST_F(WorldTimeTest, AdvanceCountsMinutesHoursAndDays)
{
    struct Case {
        int days, hours, minutes, seconds;
        int elapsed;
        int endDays, endHours, endMinutes, endSeconds;
        int minuteEvents, hourEvents, dayEvents;
    };
    // Elapsed time and the seconds field share one unit, and 1000 of them make a minute. In the
    // last row 120000 is 120 minutes, so 22:30 passes 23:30 and ends at 00:30 the next day with
    // 120 minute, two hour and one day events, while the 500 left over is kept.
    const Case cases[] = {
        {0, 0, 0, 0, 999, 0, 0, 0, 999, 0, 0, 0},
        {0, 0, 0, 999, 1, 0, 0, 1, 0, 1, 0, 0},
        {0, 0, 0, 0, 60000, 0, 1, 0, 0, 60, 1, 0},
        {3, 23, 59, 990, 10, 4, 0, 0, 0, 1, 1, 1},
        {0, 22, 30, 500, 120000, 1, 0, 30, 500, 120, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hours << ":" << c.minutes << " +" << c.elapsed);
        WorldTime time;
        time.days.set(c.days);
        time.hours.set(c.hours);
        time.minutes.set(c.minutes);
        time.seconds = c.seconds;
        // Attached after the starting values are set, otherwise those set calls would be counted
        // too.
        bp::dict ns = watch(time);
        time.advance(c.elapsed);
        EXPECT_EQ(time.days.get(), c.endDays);
        EXPECT_EQ(time.hours.get(), c.endHours);
        EXPECT_EQ(time.minutes.get(), c.endMinutes);
        EXPECT_EQ(time.seconds, c.endSeconds);
        int minutes = 0, hours = 0, days = 0;
        for (const std::string& call : calls(ns)) {
            // rfind with position 0 can match only at the start of the string, so this is a prefix
            // test that adds 1 or 0.
            minutes += call.rfind("('minutes'", 0) == 0;
            hours += call.rfind("('hours'", 0) == 0;
            days += call.rfind("('days'", 0) == 0;
        }
        EXPECT_EQ(minutes, c.minuteEvents);
        EXPECT_EQ(hours, c.hourEvents);
        EXPECT_EQ(days, c.dayEvents);
    }
}

TEST_F(WorldTimeTest, MidnightRaisesDaysThenHoursThenMinutesWithTheNewValueStored)
{
    WorldTime time;
    time.days.set(3);
    time.hours.set(23);
    time.minutes.set(59);
    time.seconds = 990;
    bp::dict ns = vd::test::runScript(
        "calls = []\n"
        "def listener(name, prop):\n"
        "    return lambda old, new: calls.append((name, old, new, prop.get()))\n");
    // bp::ptr hands the script a reference to the clock's own property instead of a copy, so
    // prop.get() shows what is stored at the moment the listener runs.
    time.days.onChange.listen(ns["listener"]("days", bp::ptr(&time.days)));
    time.hours.onChange.listen(ns["listener"]("hours", bp::ptr(&time.hours)));
    time.minutes.onChange.listen(ns["listener"]("minutes", bp::ptr(&time.minutes)));
    time.advance(10);
    EXPECT_EQ(calls(ns), (std::vector<std::string>{"('days', 3, 4, 4)", "('hours', 23, 0, 0)",
                                                    "('minutes', 59, 0, 0)"}));
}

TEST_F(WorldTimeTest, DayAndNight)
{
    WorldTime time;
    // The hours on both sides of each switch are listed: day runs from 5 through 18, and 19 is
    // already night.
    const std::pair<int, bool> hours[] = {{0, false}, {4, false}, {5, true}, {12, true}, {18, true}, {19, false}, {23, false}};
    for (auto [hour, day] : hours) {
        time.hours.set(hour);
        EXPECT_EQ(time.isDaytime(), day) << hour;
        EXPECT_EQ(time.isNight(), !day) << hour;
    }
}

TEST(LerpColor, TruncatesEachChannelTowardZero)
{
    struct Case {
        sf::Color from, to;
        float t;
        sf::Color expected;
    };
    // The channels 10 to 21 and 21 to 10 both meet at 15.5 and must both give 15. Truncating the
    // difference instead of the final value would give 16 for the falling one.
    const Case cases[] = {
        {sf::Color(10, 21, 0, 255), sf::Color(21, 10, 255, 0), 0.0f, sf::Color(10, 21, 0, 255)},
        {sf::Color(10, 21, 0, 255), sf::Color(21, 10, 255, 0), 1.0f, sf::Color(21, 10, 255, 0)},
        {sf::Color(10, 21, 0, 255), sf::Color(21, 10, 255, 0), 0.5f, sf::Color(15, 15, 127, 127)},
        {sf::Color(0, 0, 0, 0), sf::Color(3, 3, 3, 3), 0.5f, sf::Color(1, 1, 1, 1)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vd::lerpColor(c.from, c.to, c.t), c.expected) << c.t;
    }
}

TEST_F(WorldTimeTest, SkyColourBlendsTowardsTheNextHour)
{
    WorldTime time;
    struct Case {
        int hour, minute;
        float weight;
        int next;
    };
    // The weight is the minute divided by 60, so 12:45 lies 0.75 of the way from column 12 to
    // column 13. Hour 23 wraps round to column 0.
    const Case cases[] = {{0, 0, 0.0f, 1}, {5, 30, 0.5f, 6}, {23, 30, 0.5f, 0}, {12, 45, 0.75f, 13}};
    for (const Case& c : cases) {
        time.minutes.set(c.minute);
        for (int row = 0; row < 3; ++row) {
            SCOPED_TRACE(testing::Message() << c.hour << ":" << c.minute << " row " << row);
            EXPECT_EQ(time.getSkyColor(c.hour, row),
                      vd::lerpColor(skyPixel(c.hour, row), skyPixel(c.next, row), c.weight));
        }
    }
    // The constructor already built the sky for hour 0, minute 0.
    WorldTime fresh;
    EXPECT_EQ(fresh.backgroundColor, skyPixel(0, 2));
}

TEST_F(WorldTimeTest, SkyQuadFillsTheViewFromTopToBottomColour)
{
    WorldTime time;
    time.hours.set(7);
    time.handleResize(800, 600);
    // The centre follows the window, at half of 800 by 600, while the view keeps its size of 1000
    // by 1000.
    EXPECT_EQ(time.getView().getCenter(), sf::Vector2f(400, 300));
    EXPECT_EQ(time.getView().getSize(), sf::Vector2f(1000, 1000));
    const sf::VertexArray& quad = time.getVertices();
    ASSERT_EQ(quad.getVertexCount(), 4u);
    EXPECT_EQ(quad.getPrimitiveType(), sf::Quads);
    const sf::Vector2f corners[] = {{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}};
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(quad[i].position, corners[i]);
        // Corners 0 and 1 are the top edge and take row 0, the other two take row 1. At minute 0
        // nothing of hour 8 is mixed in.
        EXPECT_EQ(quad[i].color, skyPixel(7, i < 2 ? 0 : 1));
    }
    EXPECT_EQ(time.backgroundColor, skyPixel(7, 2));
}

TEST_F(WorldTimeTest, ChangingTheSkyCrossFadesAndRefreshesListeners)
{
    writeSky("mods/other/sky.png", 24, 3, 60);
    WorldTime time;
    time.hours.set(10);
    bp::dict ns = watch(time);
    time.setSkyImage("mods/other/sky.png", 2000);
    // A new sky raises all three events with old and new value equal, so listeners refresh
    // although the time has not moved.
    EXPECT_EQ(calls(ns), (std::vector<std::string>{"('days', 0, 0)", "('hours', 10, 10)", "('minutes', 0, 0)"}));
    EXPECT_EQ(time.skyPath, "mods/other/sky.png");
    EXPECT_EQ(time.getSkyColor(10, 1), skyPixel(10, 1));

    time.advance(1000);
    // Halfway through the fade, at minute 1.
    for (int row = 0; row < 3; ++row) {
        // The fade between the images is applied to each hour's column first, and the two results
        // are then blended by minute. Each lerpColor truncates, so the expectation has to use the
        // same order to match exactly.
        sf::Color a = vd::lerpColor(skyPixel(10, row), skyPixel(10, row, 60), 0.5f);
        sf::Color b = vd::lerpColor(skyPixel(11, row), skyPixel(11, row, 60), 0.5f);
        EXPECT_EQ(time.getSkyColor(10, row), vd::lerpColor(a, b, 1 / 60.0f)) << row;
    }
    time.advance(1000);
    EXPECT_EQ(time.transitionRemaining, 0);
    // After 2000 in total the fade is over and the clock stands at minute 2, so only the new image
    // counts.
    EXPECT_EQ(time.getSkyColor(10, 0), vd::lerpColor(skyPixel(10, 0, 60), skyPixel(11, 0, 60), 2 / 60.0f));
}

// Paths are compared without regard to case, and a match leaves the stored spelling, the fade and
// the listeners alone.
TEST_F(WorldTimeTest, SameSkyInOtherLetterCaseChangesNothing)
{
    WorldTime time;
    bp::dict ns = watch(time);
    time.setSkyImage("MODS/Core/Environment/SKY.png", 2000);
    EXPECT_TRUE(calls(ns).empty());
    EXPECT_EQ(time.skyPath, "mods/core/environment/sky.png");
    EXPECT_EQ(time.transitionRemaining, 0);
}

TEST_F(WorldTimeTest, ZeroTransitionSwitchesAtOnceAndStillRaisesTheEvents)
{
    writeSky("mods/other/sky.png", 24, 3, 60);
    WorldTime time;
    bp::dict ns = watch(time);
    time.setSkyImage("mods/other/sky.png", 0);
    EXPECT_EQ(calls(ns).size(), 3u);
    EXPECT_EQ(time.getSkyColor(0, 0), skyPixel(0, 0, 60));
    // A transition beyond the signed range counts as none.
    writeSky("mods/third/sky.png", 24, 3, 90);
    // This is 2147483648, one more than a 32-bit signed integer can hold.
    time.setSkyImage("mods/third/sky.png", 0x80000000u);
    EXPECT_EQ(time.transitionRemaining, 0);
    EXPECT_EQ(time.getSkyColor(0, 0), skyPixel(0, 0, 90));
}

TEST_F(WorldTimeTest, ASkyImageTooSmallOrMissingIsRefusedBeforeAnyPixelIsRead)
{
    // Each image is one short in a single dimension: 23 columns leave hour 23 without a colour,
    // and two rows leave out row 2, the background colour.
    writeSky("mods/small/narrow.png", 23, 3);
    writeSky("mods/small/short.png", 24, 2);
    WorldTime time;
    bp::dict ns = watch(time);
    vd::test::LogCapture log;
    for (const char* path : {"mods/small/narrow.png", "mods/small/short.png", "mods/small/missing.png"}) {
        time.setSkyImage(path, 1000);
        EXPECT_EQ(time.skyPath, "mods/core/environment/sky.png") << path;
        // Each path is different, so one capture can serve the whole loop without mixing the
        // counts.
        EXPECT_EQ(log.find(path).size(), 1u) << path;
    }
    EXPECT_TRUE(calls(ns).empty());
    EXPECT_EQ(time.transitionRemaining, 0);
    EXPECT_EQ(time.getSkyColor(3, 1), skyPixel(3, 1));
}

TEST_F(WorldTimeTest, WithoutAReadableSkyTheColoursAreTransparent)
{
    // SetUp has already written the image, so it must go before the clock is constructed. The log
    // capture also has to exist by then, because the constructor does the loading.
    boost::filesystem::remove("mods/core/environment/sky.png");
    vd::test::LogCapture log;
    WorldTime time;
    EXPECT_EQ(log.find("mods/core/environment/sky.png").size(), 1u);
    EXPECT_EQ(time.backgroundColor, sf::Color(0, 0, 0, 0));
    // An hour a script set out of range reads nothing either.
    EXPECT_EQ(time.getSkyColor(99, 5), sf::Color(0, 0, 0, 0));
}

TEST_F(WorldTimeTest, TwelveByteFormRoundTrip)
{
    WorldTime time;
    time.days.set(400);
    time.hours.set(13);
    time.minutes.set(7);
    time.seconds = 500;
    vd::DataStream stream;
    time.write(stream);
    ASSERT_EQ(stream.size(), 12u);
    // Three 32-bit integers, highest byte first, in the order days, hours, minutes. Day 400 is 1 *
    // 256 + 144, hence the bytes 0, 0, 1, 144.
    const unsigned char expected[] = {0, 0, 1, 144, 0, 0, 0, 13, 0, 0, 0, 7};
    EXPECT_EQ(std::memcmp(stream.data(), expected, 12), 0);

    WorldTime other;
    bp::dict ns = watch(other);
    other.read(stream);
    EXPECT_EQ(other.days.get(), 400);
    EXPECT_EQ(other.hours.get(), 13);
    EXPECT_EQ(other.minutes.get(), 7);
    // The 500 set on the first clock is not part of the twelve bytes, so the fraction of a minute
    // is lost in a round trip.
    EXPECT_EQ(other.seconds, 0);
    EXPECT_EQ(calls(ns), (std::vector<std::string>{"('days', 0, 400)", "('hours', 0, 13)", "('minutes', 0, 7)"}));

    // The values it already holds raise nothing.
    bp::dict again = watch(other);
    // The first read consumed the bytes, so the stream must go back to the start to deliver the
    // same values again.
    stream.rewind();
    other.read(stream);
    EXPECT_TRUE(calls(again).empty());
}
