#include "vd/core/Registration.h"

#include <boost/python.hpp>

#include "vd/core/GameManager.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;

namespace vd {

void registerPackages(const std::vector<fs::path>& folders)
{
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        const std::string module = folder->stem().string() + ".registration";
        try {
            bp::import(module.c_str()).attr("register")();
        } catch (const bp::error_already_set&) {
            if (mainLogger().isEnabledFor(log4cplus::INFO_LOG_LEVEL)) {
                VD_INFO("Failed to register module: " << getPythonError());
            } else {
                // Nothing may stay pending for the next package's import.
                PyErr_Clear();
            }
        }
    }
}

void registration(const boost::shared_ptr<GameManager>& game)
{
    game->reset();
    game->registerCoreSubsystems();
    registerPackages({});
}

void exportRegistration()
{
    bp::def("registration", &registration);
}

}  // namespace vd
