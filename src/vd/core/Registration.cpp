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
#include "vd/foundation/Mistake.h"
#include "vd/foundation/ScriptError.h"
#include "vd/foundation/ScriptErrorText.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;

namespace vd {

namespace {

// Whether the pending error says that the module itself is not there; an import that fails
// inside the module names another one, or none.
bool isMissingModule(const std::string& module)
{
    if (!PyErr_ExceptionMatches(PyExc_ModuleNotFoundError)) {
        return false;
    }
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    bool missing = false;
    if (PyObject* name = value ? PyObject_GetAttrString(value, "name") : nullptr) {
        missing = PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, module.c_str()) == 0;
        Py_DECREF(name);
    }
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
    return missing;
}

}  // namespace

void registerPackages(const std::vector<fs::path>& folders)
{
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        const std::string module = folder->stem().string() + ".registration";
        try {
            bp::import(module.c_str()).attr("register")();
        } catch (const bp::error_already_set&) {
            // registration.py is optional: a package without one has nothing to register.
            if (isMissingModule(module)) {
                PyErr_Clear();
                continue;
            }
            // Taken even when ERROR is off: nothing may stay pending for the next import.
            const std::string error = describePythonError();
            VD_MISTAKE(log4cplus::ERROR_LOG_LEVEL, "Failed to register module " + printable(module) + " of package " +
                                                        printable(folder->filename().string()) + ": " + error +
                                                        ": its register is skipped");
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
