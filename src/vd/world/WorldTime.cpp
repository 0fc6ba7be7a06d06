/*
 * Turns elapsed frame milliseconds into minutes, hours and days, and turns the hour and minute
 * into the colours of a four-cornered sky quad. Each colour is read from pixels of the sky image,
 * blended towards the next hour and, during a fade, from the previous image. The quad is rebuilt
 * before each draw and each comparison with the last drawing, so advancing the clock needs no
 * redraw call of its own. The clock fields can be written to a stream and read back, and Python
 * sees the clock through the export at the end.
 */
#include "vd/world/WorldTime.h"

#include <algorithm>
#include <locale>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/python.hpp>
#include <SFML/Graphics/RenderTarget.hpp>

#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"

namespace bp = boost::python;

namespace vd {

namespace {

const char* const DEFAULT_SKY = "mods/core/environment/sky.png";

// Decodes on the CPU so that a host without a window has its sky too. The image must
// hold a column per hour and the three rows before any pixel of it is read.
bool loadSky(const std::string& path, sf::Image& image)
{
    // Decoding goes into a local image, so a failed or undersized load leaves the caller's image
    // as it was.
    sf::Image loaded;
    if (!loaded.loadFromFile(path)) {
        VD_ERROR("Cannot read the sky image " << printable(path));
        return false;
    }
    sf::Vector2u size = loaded.getSize();
    if (size.x < WorldTime::SKY_WIDTH || size.y < WorldTime::SKY_HEIGHT) {
        VD_ERROR("The sky image " << printable(path) << " is " << size.x << "x" << size.y << " pixels; it needs at least "
                                  << WorldTime::SKY_WIDTH << "x" << WorldTime::SKY_HEIGHT);
        return false;
    }
    image = loaded;
    return true;
}

// Transparent outside the image: an hour out of range or a sky that never loaded.
sf::Color pixelAt(const sf::Image& image, int x, int y)
{
    sf::Vector2u size = image.getSize();
    // The signs are tested before the casts, since a negative index would turn into a huge
    // unsigned one.
    if (x < 0 || y < 0 || static_cast<unsigned>(x) >= size.x || static_cast<unsigned>(y) >= size.y) {
        return sf::Color(0, 0, 0, 0);
    }
    return image.getPixel(static_cast<unsigned>(x), static_cast<unsigned>(y));
}

sf::Uint8 lerpChannel(sf::Uint8 from, sf::Uint8 to, float t)
{
    // Going from 10 to 13 at t 0.5 gives 11.5, stored as 11. The clamp keeps a t outside 0 to 1
    // from wrapping the byte.
    float value = static_cast<float>(from) + (static_cast<float>(to) - static_cast<float>(from)) * t;
    return static_cast<sf::Uint8>(std::clamp(static_cast<int>(value), 0, 255));
}

}  // namespace

sf::Color lerpColor(const sf::Color& from, const sf::Color& to, float t)
{
    return sf::Color(lerpChannel(from.r, to.r, t), lerpChannel(from.g, to.g, t), lerpChannel(from.b, to.b, t),
                     lerpChannel(from.a, to.a, t));
}

WorldTime::WorldTime()
    : days(0)
    , hours(0)
    , minutes(0)
    , skyPath(DEFAULT_SKY)
    , m_vertices(sf::Quads)
{
    // If the default image fails to load, currentSky stays empty and its colours come out
    // transparent.
    loadSky(skyPath, currentSky);
    updateSky(0);
}

WorldTime::~WorldTime() = default;

void WorldTime::advance(std::int32_t elapsed)
{
    transitionRemaining = std::max(transitionRemaining - elapsed, 0);
    seconds += elapsed;
    // One long frame can pass several minutes: 600 ms held plus 2500 elapsed makes 3100, so three
    // minutes pass and 100 ms stay for the next call.
    while (seconds >= TIME_IN_MINUTE) {
        seconds -= TIME_IN_MINUTE;
        int minute = minutes.get() + 1;
        // Carries are stored from the day down to the minute. At 23:59 the day goes up first, then
        // hours becomes 0, then minutes, so whoever reacts to the minute finds the new hour and
        // day in place.
        if (minute == MINUTES_IN_HOUR) {
            int hour = hours.get() + 1;
            if (hour == HOURS_IN_DAY) {
                days.set(days.get() + 1);
                hour = 0;
            }
            hours.set(hour);
            minute = 0;
        }
        minutes.set(minute);
    }
}

bool WorldTime::isDaytime() const
{
    int hour = hours.get();
    // Both ends count, so day runs from 5:00 through 18:59.
    return hour >= 5 && hour <= 18;
}

bool WorldTime::isNight() const
{
    return !isDaytime();
}

void WorldTime::setSkyImage(const std::string& path, std::uint32_t transitionTime)
{
    if (boost::algorithm::iequals(path, skyPath, std::locale())) {
        return;
    }
    sf::Image next;
    if (!loadSky(path, next)) {
        return;
    }
    // A time too large for a signed 32-bit value turns negative here and, like 0, switches the sky
    // at once.
    std::int32_t time = static_cast<std::int32_t>(transitionTime);
    m_transitionTime = transitionRemaining = time > 0 ? time : 0;
    skyPath = path;
    // The old image must be kept before it is overwritten, as the fade blends from it.
    previousSky = currentSky;
    currentSky = next;
    updateSky(hours.get());
    // Equal values, so that listeners of the clock refresh.
    days.set(days.get());
    hours.set(hours.get());
    minutes.set(minutes.get());
}

void WorldTime::handleResize(int width, int height)
{
    m_view.setCenter(width * 0.5f, height * 0.5f);
    updateSky(hours.get());
}

sf::Color WorldTime::getSkyColor(int hour, int row) const
{
    // Hour 23 blends towards column 0, the start of the next day.
    int next = hour + 1 == HOURS_IN_DAY ? 0 : hour + 1;
    sf::Color a = pixelAt(currentSky, hour, row);
    sf::Color b = pixelAt(currentSky, next, row);
    if (transitionRemaining != 0) {
        // The fade falls from 1 to 0: with 500 of 2000 ms remaining it is 0.25, so the new image
        // weighs 0.75.
        float fade = m_transitionTime != 0 ? static_cast<float>(transitionRemaining) / m_transitionTime : 0.0f;
        float weight = 1.0f - fade;
        a = lerpColor(pixelAt(previousSky, hour, row), a, weight);
        b = lerpColor(pixelAt(previousSky, next, row), b, weight);
    }
    // At minute 30 the result lies halfway between the two hours; at minute 0 it is the hour's own
    // colour.
    return lerpColor(a, b, static_cast<float>(minutes.get() / 60.0));
}

// Also refreshes backgroundColor, from row 2. The corners run clockwise from the top left, as a
// quad needs them in order around its edge.
void WorldTime::updateSky(int hour)
{
    m_vertices.clear();
    sf::Vector2f size = m_view.getSize();
    sf::Color top = getSkyColor(hour, 0);
    sf::Color bottom = getSkyColor(hour, 1);
    backgroundColor = getSkyColor(hour, 2);
    m_vertices.append(sf::Vertex(sf::Vector2f(0, 0), top));
    m_vertices.append(sf::Vertex(sf::Vector2f(size.x, 0), top));
    m_vertices.append(sf::Vertex(sf::Vector2f(size.x, size.y), bottom));
    m_vertices.append(sf::Vertex(sf::Vector2f(0, size.y), bottom));
}

void WorldTime::render(boost::shared_ptr<sf::RenderTarget> target)
{
    updateSky(hours.get());
    target->draw(m_vertices);
    // Kept for drawsAsBefore to compare against. Taking the first vertex's address is valid
    // because updateSky has just appended four.
    m_drawn.assign(&m_vertices[0], &m_vertices[0] + m_vertices.getVertexCount());
}

bool WorldTime::drawsAsBefore()
{
    updateSky(hours.get());
    const std::size_t count = m_vertices.getVertexCount();
    return sameVertices(count > 0 ? &m_vertices[0] : nullptr, count, m_drawn);
}

void WorldTime::write(DataStream& stream) const
{
    // The order must match read. The milliseconds towards the next minute and the sky image are
    // not written.
    days.write(stream);
    hours.write(stream);
    minutes.write(stream);
}

void WorldTime::read(DataStream& stream)
{
    days.read(stream, bp::list());
    hours.read(stream, bp::list());
    minutes.read(stream, bp::list());
}

namespace {

int getSeconds(const WorldTime& time)
{
    return time.seconds;
}

}  // namespace

void exportWorldTime()
{
    bp::class_<WorldTime, boost::shared_ptr<WorldTime>, boost::noncopyable> cls("WorldTime", bp::no_init);
    // The internal references keep the clock alive for as long as Python holds one of its
    // properties.
    cls.add_property("days", bp::make_getter(&WorldTime::days, bp::return_internal_reference<>()))
        .add_property("hours", bp::make_getter(&WorldTime::hours, bp::return_internal_reference<>()))
        .add_property("minutes", bp::make_getter(&WorldTime::minutes, bp::return_internal_reference<>()))
        .add_property("seconds", &getSeconds)
        .add_property("backgroundColor",
                      bp::make_getter(&WorldTime::backgroundColor, bp::return_internal_reference<>()))
        .def("setSkyImage", &WorldTime::setSkyImage, (bp::arg("path"), bp::arg("transitionTime")))
        .def("handleResize", &WorldTime::handleResize, (bp::arg("width"), bp::arg("height")))
        .def("isDaytime", &WorldTime::isDaytime)
        .def("isNight", &WorldTime::isNight);
    cls.attr("HOURS_IN_DAY") = WorldTime::HOURS_IN_DAY;
    cls.attr("MINUTES_IN_HOUR") = WorldTime::MINUTES_IN_HOUR;
    cls.attr("TIME_IN_MINUTE") = WorldTime::TIME_IN_MINUTE;
}

}  // namespace vd
