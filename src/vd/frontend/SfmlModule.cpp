#include "vd/frontend/SfmlModule.h"

#include <cstdlib>
#include <mutex>
#include <streambuf>
#include <string>

#include <SFML/System/Err.hpp>

#include "vd/foundation/Log.h"
#include "vd/frontend/SfmlEvent.h"

namespace vd {

namespace {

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
            LOG4CPLUS_WARN(log4cplus::Logger::getInstance("sfml"), m_line);
            m_line.clear();
        } else {
            m_line += static_cast<char>(character);
        }
        return character;
    }

private:
    // Music streams on its own thread and may report from there.
    std::mutex m_mutex;
    std::string m_line;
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

}  // namespace

void registerSfmlModule()
{
    logSfmlErrors();
    exportSfmlTime();
    exportSfmlAudio();
    exportSfmlEvent();
    exportSfmlVectors();
    exportSfmlRects();
    exportSfmlGraphics();
}

}  // namespace vd
