#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/Map.h"
#include "vd/foundation/AssetCache.h"
#include "vd/foundation/Vec2.h"
#include "vd/network/NetworkId.h"

namespace sf {
class Music;
class Sound;
class SoundBuffer;
}  // namespace sf

namespace vd {

class Client;
class DataStream;
class NetworkManager;
class Server;

// Sounds and the one music track. A host can have its clients play a sound as well.
class AudioManager : public AssetCache {
public:
    explicit AudioManager(std::shared_ptr<NetworkManager> network);
    ~AudioManager() override;

    // A sound on the name's buffer, neither kept nor started.
    std::shared_ptr<sf::Sound> createSound(const std::string& name);
    // Plays at the listener; with broadcast on a host, every client plays it too.
    std::shared_ptr<sf::Sound> play(const std::string& name, std::uint32_t volume = 100, bool broadcast = false);
    // Plays at a world position, fading with distance.
    std::shared_ptr<sf::Sound> playAt(const std::string& name, const Vector& position, std::uint32_t volume = 100,
                                      bool broadcast = false);

    // Opens the file at the path as given, without redirection.
    void playTrack(const std::string& trackPath);
    void pauseTrack();
    void resumeTrack();
    void stopTrack();
    bool isPlayingTrack() const;
    // Milliseconds.
    std::uint32_t getTrackDuration() const;

    std::uint32_t getMasterVolume() const { return m_masterVolume; }
    std::uint32_t getMusicVolume() const { return m_musicVolume; }
    std::uint32_t getSfxVolume() const { return m_sfxVolume; }
    // Master and music volumes change the playing track at once; the effects volume only
    // the sounds started later.
    void setMasterVolume(std::uint32_t volume);
    void setMusicVolume(std::uint32_t volume);
    void setSfxVolume(std::uint32_t volume) { m_sfxVolume = volume; }

    // Drops the sounds that have stopped; paused ones stay. The frame time is not used.
    void update(std::uint32_t frameTime = 0);
    void setListenerPosition(const Vector& position);
    // The buffer of the name after redirection, loaded once and kept.
    std::shared_ptr<sf::SoundBuffer> getSoundBuffer(const std::string& name);
    // AUDIO_SYSTEM from the host.
    void handleAudioMessage(const NetworkId& sender, DataStream& stream);
    // Listens to the network manager's onReset: a pure client takes AUDIO_SYSTEM messages.
    void handleNetworkReset(std::shared_ptr<Server> server, std::shared_ptr<Client> client);

    // The sounds kept until they stop, oldest first.
    const std::vector<std::shared_ptr<sf::Sound>>& getPlaying() const { return m_sounds; }
    std::size_t getBufferCount() const { return m_buffers.size(); }

private:
    std::shared_ptr<sf::Sound> start(const std::string& name);
    void sendToClients(DataStream& message);
    float getMusicLevel() const;

    std::shared_ptr<NetworkManager> m_network;
    util::Map<std::string, std::shared_ptr<sf::SoundBuffer>> m_buffers;
    // After the buffers, so they go first.
    std::vector<std::shared_ptr<sf::Sound>> m_sounds;
    std::shared_ptr<sf::Music> m_music;
    std::uint32_t m_masterVolume = 100;
    std::uint32_t m_musicVolume = 100;
    std::uint32_t m_sfxVolume = 100;
    float m_minDistance;
    // What the network handlers reach this manager through; gone with the manager.
    std::shared_ptr<AudioManager*> m_handlerTarget;
};

// Registers AudioManager into the current scope.
void exportAudioManager();

}  // namespace vd
