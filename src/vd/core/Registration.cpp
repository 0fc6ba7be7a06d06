#include "vd/core/Registration.h"

#include <boost/python.hpp>

#include "vd/core/ComponentKinds.h"
#include "vd/core/GameManager.h"
#include "vd/core/ScriptModule.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/EntityManager.h"
#include "vd/entity/EventComponent.h"
#include "vd/entity/Package.h"
#include "vd/entity/PackageList.h"
#include "vd/entity/TriggerComponent.h"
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

    // The generic system's kinds of core and entity; those of the higher floors came with
    // the core subsystems.
    game->registerComponent("event", &createEventComponent);
    game->registerComponent("trigger", &createTriggerComponent);

    boost::shared_ptr<EntityManager> entities = game->getEntityManager();
    registerBuiltinComponentTypes(*entities, getScriptModule().attr("component"));

    std::vector<fs::path> folders;
    for (const auto& package : game->getContentStash()->getPackages()->getOrdered(CorePackageLoading::Last)) {
        folders.push_back(package->getPath());
    }
    registerPackages(folders);

    // Only now has every package registered the systems its contents need.
    game->getContentStash()->populateContentEntities(game->getEntityManager());
}

void exportRegistration()
{
    bp::def("registration", &registration);
}

}  // namespace vd
