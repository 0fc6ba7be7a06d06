/*
 * Tests the audio manager alone and over a real UDP connection: volume arithmetic, flat and
 * positioned sounds, shared buffers, and which file names a network host may make it open.
 * Messages built by audioMessage go straight into handleAudioMessage, while the two-process test
 * sends the same layout through a server to a child that runs this binary again. The sounds are
 * small WAV files the tests write themselves. The last test relies on state kept for the whole
 * process, so its steps have a fixed order.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include <SFML/Audio/Sound.hpp>
#include <SFML/System/Err.hpp>

#include "support/Loopback.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"
#include "vd/audio/AudioManager.h"
#include "vd/foundation/DataStream.h"
#include "vd/network/Client.h"
#include "vd/network/Message.h"
#include "vd/network/NetworkManager.h"
#include "vd/network/Server.h"
#include "vd/network/Transport.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;
using vd::AudioManager;
using vd::DataStream;
using vd::NetworkManager;
using vd::test::pumpUntil;

namespace {

// Relative to the working directory and spelled in a form that is accepted from a host; the same
// file written as "./mods/sounds/beep.wav" is refused.
const char* const BEEP = "mods/sounds/beep.wav";

// A short mono 16-bit WAV file, so buffers load something real.
void writeBeep(const std::string& path, int samples = 441)
{
    // A bare name such as "outside.wav" has no parent, and create_directories must not be handed
    // an empty path.
    if (fs::path(path).has_parent_path()) {
        fs::create_directories(fs::path(path).parent_path());
    }
    std::ofstream out(path, std::ios::binary);
    // Copies the value's bytes as they lie in memory, which matches the little-endian fields of a
    // WAV file on a little-endian machine.
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    // Two bytes for each mono sample: the default 441 samples take 882 bytes and last 10 ms at
    // 44100 Hz.
    const std::uint32_t bytes = samples * 2;
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, so it is the remaining 36 header bytes plus
    // the data: 918 for the default beep.
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    // The format block has 16 bytes: PCM, one channel, the sample rate, the bytes per second
    // (44100 * 2), the bytes per sample frame and the bits per sample. The order is fixed by the
    // format.
    u32(16);
    u16(1);
    u16(1);
    u32(44100);
    u32(88200);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    for (int i = 0; i < samples; ++i) {
        // A sawtooth that repeats after 50 samples and peaks at 49 * 400 = 19600, within the
        // signed 16-bit range.
        u16(static_cast<std::uint16_t>((i % 50) * 400));
    }
}

// Writes the fields in the order the receiver reads them: kind, name, volume, then x and y for a
// positioned sound. The position flag is separate from the kind, so a test can also build a kind 1
// message without its coordinates or an unknown kind that has them.
DataStream audioMessage(std::uint8_t kind, const std::string& name, std::uint8_t volume, bool position = false)
{
    DataStream message;
    message.writeUint8(kind);
    message.writeString(name);
    message.writeUint8(volume);
    if (position) {
        message.writeFloat(100.f);
        message.writeFloat(50.f);
    }
    return message;
}

// The folder is declared before the manager, so it is made first and removed last. SetUp runs
// after both exist, and the null network keeps these tests local.
class AudioManagerTest : public testing::Test {
protected:
    void SetUp() override { writeBeep(BEEP); }

    vd::test::TempFolder folder;
    AudioManager audio{nullptr};
};

TEST_F(AudioManagerTest, SoundVolumeIsTheLowerLevelTimesTheVolume)
{
    struct Case {
        std::uint32_t master, sfx, volume;
        float heard;
    };
    // Only the lower of the two levels counts: min(50, 80) = 50, and 50 * 60 / 100 = 30. The third
    // row shows that a volume above 100 is passed on without a cap.
    for (const Case& c : {Case{50, 80, 100, 50.f}, Case{50, 80, 60, 30.f}, Case{100, 100, 300, 300.f},
                          Case{100, 0, 100, 0.f}}) {
        audio.setMasterVolume(c.master);
        audio.setSfxVolume(c.sfx);
        EXPECT_FLOAT_EQ(audio.play(BEEP, c.volume)->getVolume(), c.heard) << c.master << " " << c.sfx << " " << c.volume;
        EXPECT_FLOAT_EQ(audio.playAt(BEEP, vd::Vector(1.f, 2.f), c.volume)->getVolume(), c.heard);
    }
}

TEST_F(AudioManagerTest, FlatAndPositionedSounds)
{
    std::shared_ptr<sf::Sound> flat = audio.play(BEEP);
    EXPECT_TRUE(flat->isRelativeToListener());
    std::shared_ptr<sf::Sound> placed = audio.playAt(BEEP, vd::Vector(100.f, 50.f));
    EXPECT_FALSE(placed->isRelativeToListener());
    EXPECT_EQ(placed->getPosition(), sf::Vector3f(100.f, 50.f, 0.f));
    EXPECT_FLOAT_EQ(placed->getAttenuation(), 10.f);
    // In SFML a sound keeps its full volume up to this distance from the listener and fades beyond
    // it, faster with a higher attenuation.
    EXPECT_FLOAT_EQ(placed->getMinDistance(), 500.f);
    // One buffer for the one file.
    EXPECT_EQ(audio.getBufferCount(), 1u);
    EXPECT_EQ(flat->getBuffer(), placed->getBuffer());
}

TEST_F(AudioManagerTest, UpdateDropsStoppedSoundsOnly)
{
    std::shared_ptr<sf::Sound> stopped = audio.play(BEEP);
    std::shared_ptr<sf::Sound> paused = audio.play(BEEP);
    std::shared_ptr<sf::Sound> looping = audio.play(BEEP);
    // The beep lasts about 10 ms, so without looping it could end by itself before update() runs
    // and be dropped as well.
    looping->setLoop(true);
    stopped->stop();
    paused->pause();
    audio.update();
    ASSERT_EQ(audio.getPlaying().size(), 2u);
    EXPECT_EQ(audio.getPlaying()[0], paused);
    EXPECT_EQ(audio.getPlaying()[1], looping);
    // A script may hold a dropped sound on.
    EXPECT_EQ(stopped->getStatus(), sf::SoundSource::Stopped);
}

TEST_F(AudioManagerTest, MissingFileWarnsEachTimeAndKeepsOneEmptyBuffer)
{
    vd::test::LogCapture log;
    audio.play("mods/sounds/none.wav");
    audio.play("mods/sounds/none.wav");
    // The second call finds the buffer already stored under this name, yet it warns again, and
    // both calls still add a sound to the playing list.
    EXPECT_EQ(log.find("Specified sound file does not exist: mods/sounds/none.wav").size(), 2u);
    EXPECT_EQ(audio.getBufferCount(), 1u);
    EXPECT_EQ(audio.getPlaying().size(), 2u);
}

TEST_F(AudioManagerTest, RedirectionChoosesTheBuffer)
{
    writeBeep("mods/sounds/other.wav", 100);
    audio.redirection("mods/sounds/beep.wav", "mods/sounds/other.wav");
    // The buffer is looked up under the target's name, so both names lead to the same one and the
    // original name gets none of its own.
    EXPECT_EQ(audio.getSoundBuffer(BEEP), audio.getSoundBuffer("mods/sounds/other.wav"));
    EXPECT_EQ(audio.getBufferCount(), 1u);
}

TEST_F(AudioManagerTest, HostNamesAreOpenedOnlyForFilesInsideMods)
{
    ASSERT_EQ(mkfifo("mods/sounds/pipe.wav", 0600), 0);
    // A real, playable file, so its refusal below comes from where it lies and not from its
    // absence.
    writeBeep("outside.wav");
    struct Case {
        std::string name;
        bool played;
    };
    const std::vector<Case> cases = {
        {BEEP, true},
        {"./mods/sounds/beep.wav", false},
        {"mods/sounds/../sounds/beep.wav", false},
        {"mods/../outside.wav", false},
        {"outside.wav", false},
        {(fs::current_path() / BEEP).string(), false},
        {"mods/sounds/missing.wav", false},
        // Opening a FIFO would block the game.
        {"mods/sounds/pipe.wav", false},
        {"mods/sounds", false},
        {"", false},
    };
    for (const Case& c : cases) {
        vd::test::LogCapture log;
        // The first case's sound stays in the list because no update() runs here, so each case is
        // judged by the growth of the list.
        const std::size_t before = audio.getPlaying().size();
        DataStream message = audioMessage(0, c.name, 100);
        audio.handleAudioMessage(vd::NetworkId(), message);
        EXPECT_EQ(audio.getPlaying().size() - before, c.played ? 1u : 0u) << c.name;
        EXPECT_EQ(log.find("Refused a sound").size(), c.played ? 0u : 1u) << c.name;
    }
    // Only the accepted beep has a buffer. A refused name leaves nothing behind, unlike a missing
    // file played locally, which stores an empty buffer.
    EXPECT_EQ(audio.getBufferCount(), 1u);
}

TEST_F(AudioManagerTest, MessagesOfOtherKindsOrCutShortPlayNothing)
{
    // The message is complete, so its unknown kind is the only reason to play nothing.
    DataStream unknown = audioMessage(2, BEEP, 100, true);
    audio.handleAudioMessage(vd::NetworkId(), unknown);
    DataStream cut = audioMessage(1, BEEP, 100);
    // Kind 1 needs two coordinates and this supplies only x, so the message ends in the middle of
    // the position.
    cut.writeFloat(1.f);
    audio.handleAudioMessage(vd::NetworkId(), cut);
    EXPECT_TRUE(audio.getPlaying().empty());

    DataStream placed = audioMessage(1, BEEP, 70, true);
    audio.handleAudioMessage(vd::NetworkId(), placed);
    ASSERT_EQ(audio.getPlaying().size(), 1u);
    EXPECT_EQ(audio.getPlaying()[0]->getPosition(), sf::Vector3f(100.f, 50.f, 0.f));
    EXPECT_FLOAT_EQ(audio.getPlaying()[0]->getVolume(), 70.f);
}

// ---- a host and a client process over UDP on 127.0.0.1 ----

const char* const PORT_VARIABLE = "VD_AUDIO_HOST_PORT";

// One audio message as read off the wire; x and y stay 0 for a flat sound, which carries no
// position.
struct Recorded {
    std::uint8_t kind = 0;
    std::string name;
    std::uint8_t volume = 0;
    float x = 0.f, y = 0.f;
};

// The host first connects a plain peer, then starts the client process and waits for its hello
// before it plays anything, so both receivers are connected when the broadcasts go out. It keeps
// pumping the network until the child exits, and only then compares what the plain peer recorded.
TEST(AudioOverUdp, HostBroadcastsReachAClientProcessThatPlaysThem)
{
    vd::test::TempFolder folder;
    fs::copy_file(fs::path(VD_TEST_DATA_DIR) / "log.conf", "log.conf");
    writeBeep(BEEP);
    // A client that opened this would block and never finish.
    ASSERT_EQ(mkfifo("secret.wav", 0600), 0);

    auto network = std::make_shared<NetworkManager>();
    vd::Transport::setListenAddress("127.0.0.1");
    // Port 0 lets the system pick a free port, which is read back below and handed to both
    // clients.
    ASSERT_TRUE(network->setupServer(0, ""));
    std::shared_ptr<vd::Server> server = network->getServer();
    const std::uint16_t port = server->getPort();
    int ready = 0;
    server->registerHandler(vd::CHAT_PLAYER, [&](const vd::NetworkId&, DataStream&) { ++ready; });

    // A plain peer sees the bytes as they travel.
    auto raw = std::make_shared<vd::Client>("127.0.0.1", port, "", false);
    std::vector<Recorded> seen;
    raw->registerHandler(vd::AUDIO_SYSTEM, [&](const vd::NetworkId&, DataStream& stream) {
        Recorded r;
        r.kind = stream.readUint8();
        r.name = stream.readString();
        r.volume = stream.readUint8();
        // Reading coordinates from a flat message would run past its end.
        if (r.kind == 1) {
            r.x = stream.readFloat();
            r.y = stream.readFloat();
        }
        seen.push_back(r);
    });
    // Both ends live in this one thread, so each wait has to drive the server and the plain peer
    // in turn.
    auto pump = [&] {
        network->update(0);
        raw->receive();
    };
    ASSERT_TRUE(pumpUntil(pump, [&] { return raw->isConnected(); }, 5000));

    // The child inherits the variable through fork and exec. The parent removes it again, so that
    // ClientProcess skips itself when the suite reaches it in this process.
    setenv(PORT_VARIABLE, std::to_string(port).c_str(), 1);
    const pid_t child = fork();
    if (child == 0) {
        // Only exec: this process holds the interpreter and threads of its parent.
        execl("/proc/self/exe", "test_frontend", "--gtest_filter=AudioOverUdp.ClientProcess", nullptr);
        // Reached only when exec fails. _exit skips the exit handlers and buffered output copied
        // from the parent, and the non-zero status fails the check on the child below.
        _exit(127);
    }
    unsetenv(PORT_VARIABLE);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(pumpUntil(pump, [&] { return ready == 1; }, 10000));

    AudioManager audio(network);
    audio.play(BEEP, 300, true);
    audio.playAt(BEEP, vd::Vector(100.f, 50.f), 60, true);
    // A host may send any name; these must not be opened.
    for (const std::string& name : {std::string("mods/../secret.wav"), (fs::current_path() / "secret.wav").string()}) {
        // Written by hand and sent through the server directly, in the layout of a flat sound.
        DataStream forged(vd::AUDIO_SYSTEM);
        forged.writeUint8(0);
        forged.writeString(name);
        forged.writeUint8(100);
        server->broadcast(forged, 0, vd::RELIABLE, vd::MEDIUM_PRIORITY);
    }

    int status = -1;
    // WNOHANG returns 0 while the child still runs, so the network keeps moving between checks; a
    // blocking wait would starve the client of the messages it waits for.
    const bool ended = pumpUntil(pump, [&] { return waitpid(child, &status, WNOHANG) == child; }, 20000);
    // After the timeout the child is killed and reaped, so that none is left behind. Its status
    // then reports a signal, and the exit check fails too.
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "client process status " << status;

    // Two played sounds and two forged names make four messages. The lower limit asserted next
    // only guards the indexing that follows.
    EXPECT_TRUE(pumpUntil(pump, [&] { return seen.size() >= 4; }, 5000));
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, 0);
    EXPECT_EQ(seen[0].name, BEEP);
    // 300 does not fit the byte: the loudest a byte holds, not 300's low byte 44.
    EXPECT_EQ(seen[0].volume, 255);
    EXPECT_EQ(seen[1].kind, 1);
    EXPECT_EQ(seen[1].name, BEEP);
    EXPECT_EQ(seen[1].volume, 60);
    EXPECT_FLOAT_EQ(seen[1].x, 100.f);
    EXPECT_FLOAT_EQ(seen[1].y, 50.f);
    network->reset();
}

// The client's half, run by the test above in a process of its own.
TEST(AudioOverUdp, ClientProcess)
{
    const char* port = std::getenv(PORT_VARIABLE);
    if (!port) {
        GTEST_SKIP() << "started by HostBroadcastsReachAClientProcessThatPlaysThem";
    }
    vd::test::LogCapture log;
    auto network = std::make_shared<NetworkManager>();
    auto audio = boost::make_shared<AudioManager>(network);
    // The handler is reached as a Python attribute, so the manager is wrapped in a Python object
    // first. It listens before setupClient, so a reset raised during the setup would reach it.
    network->getOnReset().listen(bp::object(audio).attr("_handleNetworkReset"));
    network->setupClient("127.0.0.1", static_cast<std::uint16_t>(std::atoi(port)), "");
    std::shared_ptr<vd::Client> client = network->getClient();
    ASSERT_TRUE(client);
    auto pump = [&] { network->update(0); };
    ASSERT_TRUE(pumpUntil(pump, [&] { return client->isConnected(); }, 5000));
    // Tells the host that this process is connected; the host plays nothing until it arrives.
    DataStream hello(vd::CHAT_PLAYER);
    client->send(hello, 0, vd::RELIABLE, vd::MEDIUM_PRIORITY);

    // This test never calls audio->update(), so both short sounds stay in the list even after they
    // have ended.
    ASSERT_TRUE(pumpUntil(
        pump, [&] { return audio->getPlaying().size() == 2 && log.find("Refused a sound").size() == 2; }, 10000));
    const auto& playing = audio->getPlaying();
    // Tells the two sounds apart by their flag and not by their place in the list. If neither is
    // flat, the first check below fails.
    std::shared_ptr<sf::Sound> flat = playing[0]->isRelativeToListener() ? playing[0] : playing[1];
    std::shared_ptr<sf::Sound> placed = flat == playing[0] ? playing[1] : playing[0];
    EXPECT_TRUE(flat->isRelativeToListener());
    EXPECT_FLOAT_EQ(flat->getVolume(), 255.f);
    EXPECT_EQ(placed->getPosition(), sf::Vector3f(100.f, 50.f, 0.f));
    EXPECT_FLOAT_EQ(placed->getAttenuation(), 10.f);
    EXPECT_FLOAT_EQ(placed->getMinDistance(), 500.f);
    EXPECT_FLOAT_EQ(placed->getVolume(), 60.f);
    // Both sounds share the one file's buffer; the refused names stored nothing.
    EXPECT_EQ(audio->getBufferCount(), 1u);
    network->reset();
}

// What SFML says when there is no sound device reaches the terminal as one record; the
// failed OpenAL calls that follow from it are details in the log, while one with a device
// still warns. The order matters: the missing device is remembered for the process.
TEST(SoundDeviceReport, OneRecordSaysThereIsNoDeviceAndTheCallsThatFailForItAreDetails)
{
    vd::test::LogCapture sfml("sfml");
    vd::test::LogCapture audio("audio");
    const auto failedCall = [] {
        sf::err() << "An internal OpenAL call failed in SoundSource.cpp(37)."
                  << "\nExpression:\n   alGenSources(1, &m_source)"
                  << "\nError description:\n   AL_INVALID_OPERATION\n   The specified operation is not allowed in "
                     "the current state.\n"
                  << std::endl;
    };
    failedCall();
    // Each line of the text becomes a record: six with words and the empty one that std::endl
    // closes.
    ASSERT_EQ(sfml.records().size(), 7u);
    EXPECT_EQ(sfml.records().front().level, log4cplus::WARN_LOG_LEVEL);
    EXPECT_TRUE(audio.records().empty());
    sfml.clear();

    sf::err() << "Failed to open the audio device" << std::endl;
    failedCall();
    sf::err() << "Failed to open the audio device" << std::endl;
    sf::err() << "Failed to load image \"x.png\"" << std::endl;

    EXPECT_EQ(sfml.messages(), std::vector<std::string>{"Failed to load image \"x.png\""});
    // One warning for the first failure to open the device, seven details from the failed call and
    // one for the repeated failure: 1 + 7 + 1 = 9. The image error is unrelated and stays with the
    // sfml logger.
    ASSERT_EQ(audio.records().size(), 9u);
    EXPECT_EQ(audio.records().front().level, log4cplus::WARN_LOG_LEVEL);
    EXPECT_EQ(audio.records().front().message, "No sound device was found: the game plays without sound");
    for (std::size_t i = 1; i < audio.records().size(); ++i) {
        EXPECT_EQ(audio.records()[i].level, log4cplus::TRACE_LOG_LEVEL) << audio.records()[i].message;
    }
}

}  // namespace
