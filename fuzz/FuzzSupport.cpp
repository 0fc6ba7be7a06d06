/*
 * Brings a fuzz target up before its first input: the fuzzer's hook starts the engine, runs the
 * target's set-up, then writes its seeds. That order lets set-up use the interpreter and lets
 * seeds draw on what set-up built. A standard exception in either ends the process, so no input
 * meets a half-made target. Two small helpers carry bytes into a DataStream and back.
 */
#include "FuzzSupport.h"

#include <cstdlib>
#include <fstream>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/filesystem.hpp>
#include <boost/python.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>

#include "vd/core/Interpreter.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"

extern "C" PyObject* PyInit_vardo();

namespace vd::fuzz {

void startEngine()
{
    static bool started = false;
    if (started) {
        return;
    }
    started = true;
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
    startInterpreter(&PyInit_vardo);
    try {
        // As the program: the run folder's packages are importable, ahead of anything else.
        const std::string mods = (boost::filesystem::current_path() / "mods").string();
        boost::python::import("sys").attr("path").attr("insert")(0, mods);
        boost::python::import("vardo");
    } catch (const boost::python::error_already_set&) {
        std::fprintf(stderr, "cannot import vardo: %s\n", getPythonError().c_str());
        std::abort();
    }
    // Set again so that no level changed during the start or the import outlasts them. The main
    // logger needs its own call, since a level set on a logger overrides the one inherited from
    // the root.
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
    mainLogger().setLogLevel(log4cplus::OFF_LOG_LEVEL);
}

DataStream streamOf(const std::uint8_t* data, std::size_t size)
{
    DataStream stream;
    stream.append(data, size);
    return stream;
}

std::string bytesOf(const DataStream& stream)
{
    return std::string(stream.data(), stream.size());
}

void writeSeeds(const std::vector<std::string>& seeds)
{
    const char* folder = std::getenv("VD_FUZZ_SEEDS");
    if (folder == nullptr || *folder == '\0') {
        return;
    }
    boost::filesystem::create_directories(folder);
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        // Names go by index, so a rerun overwrites its earlier seeds, while files past the end of
        // a shorter list stay.
        std::ofstream out(boost::filesystem::path(folder) / ("seed-" + std::to_string(i)), std::ios::binary);
        out.write(seeds[i].data(), static_cast<std::streamsize>(seeds[i].size()));
    }
}

}  // namespace vd::fuzz

// Weak, so a target's own fuzzReached replaces it at link time and targets without one still link.
__attribute__((weak)) std::string fuzzReached()
{
    return std::string();
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vd::fuzz::startEngine();
    try {
        fuzzSetUp();
        vd::fuzz::writeSeeds(fuzzSeeds());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "the fuzz target could not set up: %s\n", boost::diagnostic_information(error).c_str());
        std::abort();
    }
    return 0;
}
