#include "vd/foundation/ScriptFile.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/filesystem/operations.hpp>
#include <boost/python.hpp>

#include "vd/foundation/ScriptPath.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;

namespace vd {

namespace {

[[noreturn]] void refuseFile(const fs::path& file, const char* reason)
{
    // The path's own quoting, as the engine's other records show paths.
    std::ostringstream text;
    text << "Cannot " << reason << " the script file " << file;
    throw std::invalid_argument(text.str());
}

}  // namespace

void runScriptFile(const fs::path& file, const bp::object& globals, const bp::object& locals)
{
    boost::system::error_code error;
    std::ifstream in(file.native(), std::ios::binary);
    if (!in || !fs::is_regular_file(file, error)) {
        refuseFile(file, "open");
    }
    std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        refuseFile(file, "read");
    }
    // Compiled from bytes, so the file's own encoding declaration holds and a NUL byte is
    // a script error rather than the end of the text.
    bp::object builtins = bp::import("builtins");
    bp::object bytes(bp::handle<>(PyBytes_FromStringAndSize(source.data(), static_cast<Py_ssize_t>(source.size()))));
    bp::object code = builtins.attr("compile")(bytes, pathToScript(file), "exec", 0, true);
    builtins.attr("exec")(code, globals, locals);
}

}  // namespace vd
