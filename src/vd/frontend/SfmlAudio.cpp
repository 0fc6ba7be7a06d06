/*
 * Binds SFML's time and audio classes to Python through two independent export functions, which
 * register into the current scope. Scripts load a SoundBuffer and play it through a Sound, or open
 * a file as Music; both share the settings bound on SoundSource. Times cross the boundary as Time
 * objects, so scripts need exportSfmlTime() to have run before they use playing offsets or
 * durations.
 */
#include <memory>

#include <boost/python.hpp>

#include <SFML/Audio/Music.hpp>
#include <SFML/Audio/Sound.hpp>
#include <SFML/Audio/SoundBuffer.hpp>
#include <SFML/System/Time.hpp>

#include "vd/frontend/SfmlModule.h"

namespace bp = boost::python;

namespace vd {

void exportSfmlTime()
{
    // The constructor takes no amount and gives a zero Time; other values come from the three
    // functions below. A Time counts whole microseconds, so sfseconds(1.5).asMilliseconds() gives
    // 1500.
    bp::class_<sf::Time>("Time", bp::init<>())
        .def("asMicroseconds", &sf::Time::asMicroseconds)
        .def("asMilliseconds", &sf::Time::asMilliseconds)
        .def("asSeconds", &sf::Time::asSeconds);
    bp::def("sfmicroseconds", &sf::microseconds, bp::arg("amount"), "A Time of that many microseconds.");
    bp::def("sfmilliseconds", &sf::milliseconds, bp::arg("amount"), "A Time of that many milliseconds.");
    bp::def("sfseconds", &sf::seconds, bp::arg("amount"), "A Time of that many seconds.");
}

void exportSfmlAudio()
{
    // getStatus of Music and Sound returns this enum, which Python can receive only once it is
    // registered.
    bp::enum_<sf::SoundSource::Status>("SoundStatus")
        .value("Stopped", sf::SoundSource::Stopped)
        .value("Paused", sf::SoundSource::Paused)
        .value("Playing", sf::SoundSource::Playing);

    bp::class_<sf::SoundBuffer>("SoundBuffer", bp::init<>())
        .def("loadFromFile", &sf::SoundBuffer::loadFromFile, bp::arg("filename"), "Success of loading the file.");

    using Source = sf::SoundSource;
    // Registered before Music and Sound, which name it as their base and inherit these methods in
    // Python. It has no constructor because SFML only allows one through a derived class.
    bp::class_<Source, boost::noncopyable>("SoundSource", bp::no_init)
        .def("setAttenuation", &Source::setAttenuation, bp::arg("attenuation"))
        .def("setMinDistance", &Source::setMinDistance, bp::arg("distance"))
        .def("setPitch", &Source::setPitch, bp::arg("pitch"))
        .def("setVolume", &Source::setVolume, bp::arg("volume"))
        .def("setRelativeToListener", &Source::setRelativeToListener, bp::arg("relative"))
        .def("getAttenuation", &Source::getAttenuation)
        .def("getMinDistance", &Source::getMinDistance)
        .def("getPitch", &Source::getPitch)
        .def("getVolume", &Source::getVolume)
        .def("isRelativeToListener", &Source::isRelativeToListener);

    // SFML puts SoundStream between Music and SoundSource. That class is not registered here, so
    // its methods, such as play and setLoop, are bound on Music directly. Music cannot be copied,
    // and without noncopyable Boost.Python would try to generate a copying converter.
    bp::class_<sf::Music, bp::bases<Source>, boost::noncopyable>("Music", bp::init<>())
        .def("openFromFile", &sf::Music::openFromFile, bp::arg("filename"), "Success of opening the file.")
        .def("play", &sf::Music::play)
        .def("pause", &sf::Music::pause)
        .def("stop", &sf::Music::stop)
        .def("setLoop", &sf::Music::setLoop, bp::arg("loop"))
        .def("setPlayingOffset", &sf::Music::setPlayingOffset, bp::arg("timeOffset"))
        .def("getLoop", &sf::Music::getLoop)
        .def("getPlayingOffset", &sf::Music::getPlayingOffset)
        .def("getSampleRate", &sf::Music::getSampleRate)
        .def("getStatus", &sf::Music::getStatus)
        .def("getDuration", &sf::Music::getDuration);

    // Held by std::shared_ptr, so C++ and Python can share one Sound. In setBuffer's policy, 1 is
    // the sound and 2 the buffer. Each call adds a hold and replacing the buffer drops none: a
    // sound given A and then B keeps both alive until it is destroyed itself.
    bp::class_<sf::Sound, std::shared_ptr<sf::Sound>, bp::bases<Source>, boost::noncopyable>("Sound", bp::init<>())
        .def("play", &sf::Sound::play)
        .def("pause", &sf::Sound::pause)
        .def("stop", &sf::Sound::stop)
        .def("setLoop", &sf::Sound::setLoop, bp::arg("loop"))
        .def("getLoop", &sf::Sound::getLoop)
        .def("getPlayingOffset", &sf::Sound::getPlayingOffset)
        .def("getStatus", &sf::Sound::getStatus)
        // The sound plays from the buffer itself, so the buffer lives while the sound does.
        .def("setBuffer", &sf::Sound::setBuffer, bp::with_custodian_and_ward<1, 2>(), bp::arg("buffer"));
}

}  // namespace vd
