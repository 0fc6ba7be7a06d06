/*
 * Describes screen modes to scripts and lists those the display offers. The queries that reach
 * SFML go through small functions that ask hasDisplay first and answer with an empty value
 * otherwise, so a script can call them on a machine without a screen.
 */
#include "vd/frontend/VideoMode.h"

#include <vector>

#include <boost/python.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

#include <SFML/Window/VideoMode.hpp>

#include "vd/frontend/InputDevices.h"

namespace bp = boost::python;

namespace vd {

namespace {

using VideoModeList = std::vector<sf::VideoMode>;

// Without a display SFML would abort the process: there is no desktop to describe.
sf::VideoMode desktopMode()
{
    // The fallback is a default mode of 0 x 0 with 0 bits per pixel, which a caller can tell from
    // a real desktop.
    return hasDisplay() ? sf::VideoMode::getDesktopMode() : sf::VideoMode();
}

VideoModeList fullscreenModes()
{
    return hasDisplay() ? sf::VideoMode::getFullscreenModes() : VideoModeList();
}

// SFML checks the mode against the fullscreen list, which needs a display, so the && has to keep
// this order.
bool isValid(const sf::VideoMode& mode)
{
    return hasDisplay() && mode.isValid();
}

}  // namespace

void exportVideoMode()
{
    using V = sf::VideoMode;
    // Modes are mutable and compared by value, so the hash is switched off at the end of the
    // chain.
    bp::class_<V>("VideoMode", "A screen size and colour depth.", bp::init<>())
        .def(bp::init<unsigned, unsigned, bp::optional<unsigned>>(
            (bp::arg("width"), bp::arg("height"), bp::arg("bitsPerPixel") = 32)))
        .def_readwrite("width", &V::width)
        .def_readwrite("height", &V::height)
        .def_readwrite("bitsPerPixel", &V::bitsPerPixel)
        .def(bp::self == bp::self)
        .def(bp::self != bp::self)
        .def(bp::self < bp::self)
        .def(bp::self > bp::self)
        .def(bp::self <= bp::self)
        .def(bp::self >= bp::self)
        .def("isValid", &isValid, "Whether it is a fullscreen mode; False without a display.")
        .def("getDesktopMode", &desktopMode, "The desktop's mode; an empty one without a display.")
        .staticmethod("getDesktopMode")
        .def("getFullscreenModes", &fullscreenModes, "Every fullscreen mode; none without a display.")
        .staticmethod("getFullscreenModes")
        .attr("__hash__") = bp::object();

    // The type getFullscreenModes returns; without this registration the call could not hand its
    // result to Python. Indexing gives a proxy, so changing an element's width changes it in the
    // list.
    bp::class_<VideoModeList>("VideoModeList", "A list of video modes.").def(bp::vector_indexing_suite<VideoModeList>());
}

}  // namespace vd
