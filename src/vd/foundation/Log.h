#pragma once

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

// Text from a peer or a file, fit for one record: control characters become escapes
// ("\n", "\x1b"), so the text cannot forge records of its own.
std::string printable(const std::string& text);

// Registers Log into the current scope.
void exportLog();

}  // namespace vd

// Engine records: the level is asked first, the message composed only when enabled.
#define VD_TRACE(msg) LOG4CPLUS_TRACE(::vd::mainLogger(), msg)
#define VD_DEBUG(msg) LOG4CPLUS_DEBUG(::vd::mainLogger(), msg)
#define VD_INFO(msg) LOG4CPLUS_INFO(::vd::mainLogger(), msg)
#define VD_WARN(msg) LOG4CPLUS_WARN(::vd::mainLogger(), msg)
#define VD_ERROR(msg) LOG4CPLUS_ERROR(::vd::mainLogger(), msg)
#define VD_FATAL(msg) LOG4CPLUS_FATAL(::vd::mainLogger(), msg)
