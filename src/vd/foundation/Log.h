#pragma once

#include <cstddef>
#include <sstream>
#include <string>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace vd {

// The engine's one logger, "main". Its configuration lives in the library's default
// hierarchy, so every handle shares it.
log4cplus::Logger& mainLogger();

// Script-facing logging (vardo.log.Log) and the configuration entry points.
class Log {
public:
    // Configures the default hierarchy from "log.conf" in the current folder; without
    // one, records at INFO and above go to the console.
    static void initialize();
    // Closes and removes every appender; later records are dropped until initialize.
    static void shutdown();
    // A record on "main" carrying the calling script's file and line; the logger's own
    // level does not filter it (appender thresholds still do).
    static void log(const std::string& message, int level);

    static void trace(const std::string& message);
    static void debug(const std::string& message);
    static void info(const std::string& message);
    static void warn(const std::string& message);
    static void error(const std::string& message);
    static void fatal(const std::string& message);
};

// Bytes of outside text one record quotes; a whole record built of such quotes and the
// engine's own words stays within RECORD_LENGTH.
constexpr std::size_t PRINTABLE_LENGTH = 256;
constexpr std::size_t RECORD_LENGTH = 4096;

// Text from a peer or a file, fit for one record: control characters become escapes
// ("\n", "\x1b"), so the text cannot forge records of its own, and text longer than
// `limit` bytes is cut there (never inside a UTF-8 character) with "... (N bytes)" after it.
std::string printable(const std::string& text, std::size_t limit = PRINTABLE_LENGTH);

// The text of a record built from parts: strings are outside text and enter through
// printable(); literals, numbers and other values are the engine's own and enter as they are.
template <class... Parts> std::string recordText(const Parts&... parts);

// Registers Log into the current scope.
void exportLog();

namespace detail {

inline std::string recordPart(const std::string& text) { return printable(text); }
inline const char* recordPart(const char* text) { return text; }
template <class T> const T& recordPart(const T& value) { return value; }

}  // namespace detail

template <class... Parts> std::string recordText(const Parts&... parts)
{
    std::ostringstream out;
    ((out << detail::recordPart(parts)), ...);
    return out.str();
}

}  // namespace vd

// Engine records: the level is asked first, the message composed only when enabled.
#define VD_TRACE(msg) LOG4CPLUS_TRACE(::vd::mainLogger(), msg)
#define VD_DEBUG(msg) LOG4CPLUS_DEBUG(::vd::mainLogger(), msg)
#define VD_INFO(msg) LOG4CPLUS_INFO(::vd::mainLogger(), msg)
#define VD_WARN(msg) LOG4CPLUS_WARN(::vd::mainLogger(), msg)
#define VD_ERROR(msg) LOG4CPLUS_ERROR(::vd::mainLogger(), msg)
#define VD_FATAL(msg) LOG4CPLUS_FATAL(::vd::mainLogger(), msg)
