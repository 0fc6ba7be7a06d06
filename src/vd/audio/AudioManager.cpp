/*
 * Plays sound effects and one music track through SFML, and passes a host's sounds on to its
 * clients. A name is redirected to a path, the path finds or loads a cached buffer, and the sound
 * started on it stays in a list until update finds it stopped. With broadcast set on a host, play
 * and playAt also send an AUDIO_SYSTEM message; a client's handler reads the same fields in the
 * same order, checks them and calls play or playAt itself.
 */
#include "vd/audio/AudioManager.h"

#include <algorithm>
#include <cmath>

#include <boost/filesystem/operations.hpp>
#include <boost/python.hpp>

#include <SFML/Audio/Listener.hpp>
#include <SFML/Audio/Music.hpp>
#include <SFML/Audio/Sound.hpp>
#include <SFML/Audio/SoundBuffer.hpp>

#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"
#include "vd/network/Client.h"
#include "vd/network/Message.h"
#include "vd/network/NetworkManager.h"
#include "vd/network/Server.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;

namespace vd {

namespace {

// The first byte of an AUDIO_SYSTEM message, so host and clients must agree on the values. Name
// and volume follow for both kinds; PLAY_AT then adds x and y.
enum AudioKind : std::uint8_t {
    PLAY = 0,
    PLAY_AT = 1,
};

// The distance within which a positioned sound is heard at full volume.
const float MIN_DISTANCE = std::sqrt(250000.f);
// The listener stands this far in front of the world plane, looking at it.
const float LISTENER_DEPTH = 300.f;
// SFML's gain is min / (min + attenuation * (distance - min)). With a minimum of 500, a sound 600
// away plays at 500 / 1500, a third of its volume.
const float POSITIONED_ATTENUATION = 10.f;

}  // namespace

AudioManager::AudioManager(std::shared_ptr<NetworkManager> network)
    : m_network(std::move(network)), m_music(std::make_shared<sf::Music>()), m_minDistance(MIN_DISTANCE),
      m_handlerTarget(std::make_shared<AudioManager*>(this))
{
    // Sounds lie at z 0 and the listener at z 300, so it has to look along negative z.
    sf::Listener::setDirection(0.f, 0.f, -LISTENER_DEPTH);
}

AudioManager::~AudioManager() = default;

std::shared_ptr<sf::SoundBuffer> AudioManager::getSoundBuffer(const std::string& name)
{
    // The redirected path is the cache key: two names that lead to one file share a buffer.
    const std::string path = redirect(name).string();
    boost::system::error_code error;
    // The error code keeps a failing check from throwing. This runs before the cache lookup, so a
    // missing file is warned about at each request.
    if (!fs::exists(path, error)) {
        VD_WARN("Specified sound file does not exist: " << printable(path));
    }
    auto found = m_buffers.find(path);
    if (found != m_buffers.end()) {
        return found->second;
    }
    // A file that fails to load leaves its empty buffer, used from then on without a retry.
    auto buffer = std::make_shared<sf::SoundBuffer>();
    buffer->loadFromFile(path);
    m_buffers[path] = buffer;
    return buffer;
}

std::shared_ptr<sf::Sound> AudioManager::createSound(const std::string& name)
{
    // The sound only points at its buffer, which the cache keeps alive.
    return std::make_shared<sf::Sound>(*getSoundBuffer(name));
}

std::shared_ptr<sf::Sound> AudioManager::start(const std::string& name)
{
    auto sound = std::make_shared<sf::Sound>();
    // Destroying an sf::Sound stops it, so the list keeps it playing when the caller drops the
    // result. A new sound counts as stopped: it must be played before the next update, or the list
    // lets go of it.
    m_sounds.push_back(sound);
    sound->setBuffer(*getSoundBuffer(name));
    return sound;
}

std::shared_ptr<sf::Sound> AudioManager::play(const std::string& name, std::uint32_t volume, bool broadcast)
{
    std::shared_ptr<sf::Sound> sound = start(name);
    // Relative to the listener at the default position 0, so the sound does not fade or pan as the
    // listener moves.
    sound->setRelativeToListener(true);
    // The lower of the two settings scales the volume, not their product: master 50, effects 80
    // and volume 100 give 50.
    sound->setVolume(static_cast<float>(std::min(m_masterVolume, m_sfxVolume) * volume) / 100.f);
    sound->play();

    if (broadcast && NetworkManager::isHost()) {
        // The name goes out before redirection and the volume before scaling, so each client
        // applies its own redirection and volume settings.
        DataStream message(AUDIO_SYSTEM);
        message.writeUint8(PLAY);
        message.writeString(name);
        // One byte: a larger volume must not wrap to a quiet one.
        message.writeUint8(static_cast<std::uint8_t>(std::min<std::uint32_t>(volume, 255)));
        sendToClients(message);
    }
    return sound;
}

std::shared_ptr<sf::Sound> AudioManager::playAt(const std::string& name, const Vector& position, std::uint32_t volume,
                                                bool broadcast)
{
    std::shared_ptr<sf::Sound> sound = start(name);
    // The listener is 300 in front of this plane, so with a minimum distance of 500 a sound up to
    // 400 to the side keeps full volume (300² + 400² = 500²).
    sound->setPosition(position.x, position.y, 0.f);
    sound->setAttenuation(POSITIONED_ATTENUATION);
    sound->setMinDistance(m_minDistance);
    sound->setVolume(static_cast<float>(std::min(m_masterVolume, m_sfxVolume) * volume) / 100.f);
    sound->play();

    if (broadcast && NetworkManager::isHost()) {
        DataStream message(AUDIO_SYSTEM);
        message.writeUint8(PLAY_AT);
        message.writeString(name);
        message.writeUint8(static_cast<std::uint8_t>(std::min<std::uint32_t>(volume, 255)));
        message.writeFloat(position.x);
        message.writeFloat(position.y);
        sendToClients(message);
    }
    return sound;
}

void AudioManager::sendToClients(DataStream& message)
{
    // Without a network manager or a server nothing is sent; the local sound has already started.
    if (std::shared_ptr<Server> server = m_network ? m_network->getServer() : nullptr) {
        server->broadcast(message, 0, RELIABLE, MEDIUM_PRIORITY);
    }
}

float AudioManager::getMusicLevel() const
{
    // As with effects, the lower setting wins: master 40 and music 70 give 40.
    return static_cast<float>(std::min(m_masterVolume, m_musicVolume));
}

void AudioManager::playTrack(const std::string& trackPath)
{
    m_music->stop();
    m_music->openFromFile(trackPath);
    m_music->setVolume(getMusicLevel());
    m_music->play();
}

void AudioManager::pauseTrack()
{
    m_music->pause();
}

void AudioManager::resumeTrack()
{
    // SFML resumes a paused track, but starts a stopped or already playing one from the beginning.
    m_music->play();
}

void AudioManager::stopTrack()
{
    m_music->stop();
}

bool AudioManager::isPlayingTrack() const
{
    return m_music->getStatus() == sf::SoundSource::Playing;
}

std::uint32_t AudioManager::getTrackDuration() const
{
    return static_cast<std::uint32_t>(m_music->getDuration().asMilliseconds());
}

void AudioManager::setMasterVolume(std::uint32_t volume)
{
    m_masterVolume = volume;
    // The new setting has to be stored first, as getMusicLevel reads it from the field.
    m_music->setVolume(getMusicLevel());
}

void AudioManager::setMusicVolume(std::uint32_t volume)
{
    m_musicVolume = volume;
    m_music->setVolume(getMusicLevel());
}

void AudioManager::update(std::uint32_t)
{
    // This gives up only the list's share; a caller still holding the sound can play it again, but
    // it is then no longer listed here.
    std::erase_if(m_sounds, [](const std::shared_ptr<sf::Sound>& sound) {
        return sound->getStatus() == sf::SoundSource::Stopped;
    });
}

void AudioManager::setListenerPosition(const Vector& position)
{
    sf::Listener::setPosition(position.x, position.y, LISTENER_DEPTH);
}

void AudioManager::handleAudioMessage(const NetworkId&, DataStream& stream)
{
    // Both kinds share these three fields, so they are read before the kind is looked at. An
    // unknown kind is dropped without a warning.
    const std::uint8_t kind = stream.readUint8();
    const std::string name = stream.readString();
    const std::uint8_t volume = stream.readUint8();
    if (kind != PLAY && kind != PLAY_AT) {
        return;
    }
    Vector position;
    if (kind == PLAY_AT) {
        position.x = stream.readFloat();
        position.y = stream.readFloat();
    }
    // One test after the last read covers all the fields, the position included.
    if (!stream.good()) {
        VD_WARN("Refused a truncated sound message");
        return;
    }
    // The test takes the redirected path because that is the file getSoundBuffer will open.
    if (!AssetCache::isReceivableFile(redirect(name))) {
        VD_WARN("Refused a sound the host named outside the mods folder or missing: " << printable(name));
        return;
    }
    if (kind == PLAY) {
        // Broadcast keeps its default of false, so a received sound is not sent on.
        play(name, volume);
    } else {
        playAt(name, position, volume);
    }
}

void AudioManager::handleNetworkReset(std::shared_ptr<Server> server, std::shared_ptr<Client> client)
{
    // The host plays its sounds itself; its own client drops the broadcast copy.
    if (!client || server) {
        return;
    }
    // The handler may outlive this manager. Holding only a weak reference, it finds the target
    // gone and ignores the message; a shared one would keep a pointer to a destroyed manager.
    std::weak_ptr<AudioManager*> target = m_handlerTarget;
    client->registerHandler(AUDIO_SYSTEM, [target](const NetworkId& sender, DataStream& stream) {
        if (std::shared_ptr<AudioManager*> audio = target.lock()) {
            (*audio)->handleAudioMessage(sender, stream);
        }
    });
}

void exportAudioManager()
{
    using A = AudioManager;
    // Scripts cannot construct a manager. The arguments of _handleNetworkReset default to None,
    // which arrives as empty pointers, so a call without them registers nothing.
    bp::class_<A, boost::shared_ptr<A>, bp::bases<AssetCache>, boost::noncopyable>(
        "AudioManager", "Sounds and the music track.", bp::no_init)
        .def("createSound", &A::createSound, bp::arg("name"), "A sound on the name's buffer, not started.")
        .def("play", &A::play, (bp::arg("name"), bp::arg("volume") = 100, bp::arg("broadcast") = false),
             "Plays at the listener; with broadcast a host's clients play it too.")
        .def("playAt", &A::playAt,
             (bp::arg("name"), bp::arg("position"), bp::arg("volume") = 100, bp::arg("broadcast") = false),
             "Plays at a world position; with broadcast a host's clients play it too.")
        .def("playTrack", &A::playTrack, bp::arg("trackPath"), "Replaces the music with the file at the path.")
        .def("pauseTrack", &A::pauseTrack)
        .def("resumeTrack", &A::resumeTrack)
        .def("stopTrack", &A::stopTrack)
        .def("isPlayingTrack", &A::isPlayingTrack)
        .def("getTrackDuration", &A::getTrackDuration, "The music's length in milliseconds.")
        .add_property("masterVolume", &A::getMasterVolume, &A::setMasterVolume)
        .add_property("musicVolume", &A::getMusicVolume, &A::setMusicVolume)
        .add_property("sfxVolume", &A::getSfxVolume, &A::setSfxVolume)
        .def("_handleNetworkReset", &A::handleNetworkReset,
             (bp::arg("server") = bp::object(), bp::arg("client") = bp::object()));
}

}  // namespace vd
