#include "vd/foundation/Log.h"

#include <mutex>
#include <set>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>
#include <boost/python.hpp>
#include <log4cplus/configurator.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/hierarchy.h>

#include "vd/foundation/Mistake.h"
#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

log4cplus::Logger& mainLogger()
{
    static log4cplus::Logger logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("main"));
    return logger;
}

namespace {

// The mistakes told since logging was configured.
std::mutex s_toldLock;
std::set<std::string> s_told;

}  // namespace

void tellMistake(log4cplus::LogLevel level, const std::string& text, const char* file, int line)
{
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(s_toldLock);
        first = s_told.insert(text).second;
    }
    mainLogger().log(first ? level : log4cplus::DEBUG_LOG_LEVEL, text, file, line);
}

void forgetMistakes()
{
    std::lock_guard<std::mutex> lock(s_toldLock);
    s_told.clear();
}

void Log::initialize()
{
    // A new log has not told any of them.
    forgetMistakes();
    boost::system::error_code error;
    if (boost::filesystem::is_regular_file(boost::filesystem::status("log.conf", error))) {
        log4cplus::PropertyConfigurator::doConfigure(LOG4CPLUS_TEXT("log.conf"));
        return;
    }
    // Running without a configuration is normal (a script's own folder): the console at
    // INFO, with no complaint from the library.
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.removeAllAppenders();
    log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender());
    // The threshold also holds back script records, which skip the logger's level.
    console->setThreshold(log4cplus::INFO_LOG_LEVEL);
    root.addAppender(console);
    root.setLogLevel(log4cplus::INFO_LOG_LEVEL);
}

void Log::shutdown()
{
    log4cplus::Logger::getDefaultHierarchy().shutdown();
}

namespace {

// Taken at the first script record and kept for the life of the process.
const std::string& scriptFolder()
{
    static const std::string folder = boost::filesystem::current_path().string();
    return folder;
}

std::string shortenScriptFile(const std::string& file)
{
    const std::string& folder = scriptFolder();
    // Only a file below the folder is shortened: the path and one separator come off.
    if (file.size() > folder.size() + 1 && boost::algorithm::istarts_with(file, folder) &&
        (file[folder.size()] == '/' || file[folder.size()] == '\\')) {
        return file.substr(folder.size() + 1);
    }
    return file;
}

}  // namespace

void Log::log(const std::string& message, int level)
{
    bp::object inspect = bp::import("inspect");
    bp::object frame = inspect.attr("currentframe")();
    if (frame.is_none()) {
        raiseScriptError(PyExc_RuntimeError, "no calling script frame");
    }
    std::string file = bp::extract<std::string>(inspect.attr("getfile")(frame));
    int line = bp::extract<int>(frame.attr("f_lineno"));
    std::string shortened = shortenScriptFile(file);
    mainLogger().forcedLog(level, message, shortened.c_str(), line);
}

void Log::trace(const std::string& m) { log(m, log4cplus::TRACE_LOG_LEVEL); }
void Log::debug(const std::string& m) { log(m, log4cplus::DEBUG_LOG_LEVEL); }
void Log::info(const std::string& m) { log(m, log4cplus::INFO_LOG_LEVEL); }
void Log::warn(const std::string& m) { log(m, log4cplus::WARN_LOG_LEVEL); }
void Log::error(const std::string& m) { log(m, log4cplus::ERROR_LOG_LEVEL); }
void Log::fatal(const std::string& m) { log(m, log4cplus::FATAL_LOG_LEVEL); }

std::string printable(const std::string& text, std::size_t limit)
{
    static const char HEX[] = "0123456789abcdef";
    std::size_t end = text.size();
    if (end > limit) {
        end = limit;
        // Back to the start of a UTF-8 character, so the cut leaves no broken one.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
            --end;
        }
    }
    std::string out;
    out.reserve(end + 24);
    for (std::size_t i = 0; i < end; ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += HEX[byte >> 4];
            out += HEX[byte & 0xf];
        } else {
            out += c;
        }
    }
    if (end < text.size()) {
        out += "... (" + std::to_string(text.size()) + " bytes)";
    }
    return out;
}

void exportLog()
{
    bp::class_<Log, boost::noncopyable>("Log", bp::no_init)
        .def("initialize", &Log::initialize).staticmethod("initialize")
        .def("shutdown", &Log::shutdown).staticmethod("shutdown")
        .def("trace", &Log::trace).staticmethod("trace")
        .def("debug", &Log::debug).staticmethod("debug")
        .def("info", &Log::info).staticmethod("info")
        .def("warn", &Log::warn).staticmethod("warn")
        .def("error", &Log::error).staticmethod("error")
        .def("fatal", &Log::fatal).staticmethod("fatal");
}

}  // namespace vd
