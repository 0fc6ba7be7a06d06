#include "vd/frontend/SfmlModule.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <streambuf>
#include <string>

#include <alsa/asoundlib.h>
#include <SFML/System/Err.hpp>

#include "vd/foundation/Log.h"
#include "vd/frontend/SfmlEvent.h"

namespace vd {

namespace {

log4cplus::Logger audioLogger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("audio"));
}

// SFML's words when OpenAL opens no device. It tries again whenever its first sound object
// is made after the last one went: it is reported once.
const std::string NO_DEVICE = "Failed to open the audio device";
// The first line of SFML's report of a failed OpenAL call; an empty line ends the report.
const std::string CALL_FAILED = "An internal OpenAL call failed in ";

// SFML reports failures on sf::err(), once per call: without a sound device that is every
// sound. Each line becomes a WARN record of the logger "sfml" instead of text on the console;
// the engine's own records on "main" already name what failed.
class SfmlErrorLog : public std::streambuf {
protected:
    int overflow(int character) override
    {
        if (character == traits_type::eof()) {
            return 0;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (character == '\n') {
            logLine();
            m_line.clear();
        } else {
            m_line += static_cast<char>(character);
        }
        return character;
    }

private:
    // Without a device every OpenAL call fails, a dozen lines per sound: those reports are
    // TRACE records of "audio", behind the one record that says so.
    void logLine()
    {
        if (m_line == NO_DEVICE) {
            if (!m_deviceMissing) {
                LOG4CPLUS_WARN(audioLogger(), "No sound device was found: the game plays without sound");
            } else {
                LOG4CPLUS_TRACE(audioLogger(), m_line);
            }
            m_deviceMissing = true;
            return;
        }
        if (m_line.compare(0, CALL_FAILED.size(), CALL_FAILED) == 0) {
            m_inCallReport = true;
        }
        if (m_inCallReport && m_deviceMissing) {
            LOG4CPLUS_TRACE(audioLogger(), m_line);
        } else {
            LOG4CPLUS_WARN(log4cplus::Logger::getInstance("sfml"), m_line);
        }
        if (m_line.empty()) {
            m_inCallReport = false;
        }
    }

    // Music streams on its own thread and may report from there.
    std::mutex m_mutex;
    std::string m_line;
    bool m_deviceMissing = false;
    bool m_inCallReport = false;
};

std::streambuf* s_console = nullptr;

void logSfmlErrors()
{
    if (s_console) {
        return;
    }
    // Leaked: SFML may still write while static objects are destroyed.
    static auto* log = new SfmlErrorLog();
    s_console = sf::err().rdbuf(log);
    // The logging library goes at exit; what SFML says after that goes to the console again.
    std::atexit([] { sf::err().rdbuf(s_console); });
}

// ALSA writes to the console for itself; without a sound card that is a dozen lines at the
// first sound. They are the details behind the one record above, at TRACE like OpenAL's.
void logAlsaMessage(const char* file, int line, const char* function, int error, const char* format, ...)
{
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    LOG4CPLUS_TRACE(audioLogger(), "ALSA " << file << ":" << line << ":(" << function << ") " << text
                                           << (error != 0 ? std::string(": ") + snd_strerror(error) : std::string()));
}

// Before the first sound object opens the device: OpenAL Soft 1.19 has no log callback and
// reads its log level from the environment when it starts. A level the user set stays.
void quietSoundLibraries()
{
    setenv("ALSOFT_LOGLEVEL", "0", 0);
    snd_lib_error_set_handler(&logAlsaMessage);
}

}  // namespace

void registerSfmlModule()
{
    quietSoundLibraries();
    logSfmlErrors();
    exportSfmlTime();
    exportSfmlAudio();
    exportSfmlEvent();
    exportSfmlVectors();
    exportSfmlRects();
    exportSfmlGraphics();
}

}  // namespace vd
