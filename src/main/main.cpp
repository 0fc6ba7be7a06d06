/*
 * Starts the engine and runs it until the main loop returns. Crash handlers and the log come
 * first, then the interpreter and its search path, then the display test, and only after these the
 * script module, the scenes and the loop. A missing display or a failed module import ends the
 * program with code 1, while an error in the early Python check is only logged.
 */
#include <Python.h>

#include <string>

#include <boost/filesystem.hpp>
#include <boost/python.hpp>

#include "CrashDump.h"
#include "Display.h"
#include "vd/core/GameManager.h"
#include "vd/core/Interpreter.h"
#include "vd/core/SceneManager.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/frontend/Gameplay.h"
#include "vd/frontend/Menu.h"
#include "vd/game/MainLoop.h"
#include "vd/network/NetworkManager.h"

extern "C" PyObject* PyInit_vardo();

namespace bp = boost::python;

namespace {

void replaceSearchPath()
{
    namespace fs = boost::filesystem;
    // The entries hang on the working folder, so the program must be started from the one that
    // holds mods and modules.
    fs::path here = fs::current_path();
    PyObject* path = PySys_GetObject("path");
    // Empties the existing list in place, so sys.path stays the same object for whoever already
    // holds it.
    PyList_SetSlice(path, 0, PyList_Size(path), nullptr);
    // Order decides which module wins: a name found in mods hides the same name in modules.
    for (const fs::path& entry : {here / "mods", here / "modules", here / "modules" / "lib-dynload"}) {
        bp::object text(entry.string());
        PyList_Append(path, text.ptr());
    }
}

}  // namespace

int main(int, char**)
{
    vd::installCrashDump();
    vd::Log::initialize();
    VD_INFO("Vorn engine " VD_VERSION);
    VD_INFO("Initializing python");
    vd::startInterpreter(&PyInit_vardo);
    VD_INFO("Finished initializing python");
    replaceSearchPath();

    try {
        bp::object mainNamespace = bp::import("__main__").attr("__dict__");
        bp::exec("import sys; print(str(sys.path))", mainNamespace);
        // The interpreter is never finalised, so nothing else would flush its output.
        bp::import("sys").attr("stdout").attr("flush")();
        bp::import("encodings");
    } catch (const bp::error_already_set&) {
        vd::logPythonError("Error");
    }

    // The program has a window; the module imported on its own stays headless.
    vd::NetworkManager::setStandalone(false);
    std::string display;
    if (!vd::canOpenDisplay(display)) {
        VD_ERROR("Failed to open the display \"" << display << "\": the game needs a window");
        return 1;
    }
    try {
        bp::import("vardo");
    } catch (const bp::error_already_set&) {
        vd::logPythonError("Failed to initialize the script module");
        return 1;
    }

    boost::shared_ptr<vd::GameManager> game = vd::GameManager::get();
    boost::shared_ptr<vd::SceneManager> scenes = game->getSceneManager();
    scenes->registerScene(vd::States::GAMEPLAY, &vd::createGameplayScene);
    scenes->registerScene(vd::States::MENU, &vd::createMenuScene);
    // Both scenes are registered before the transition, which asks for the menu by its state.
    scenes->transition(vd::States::MENU);

    vd::MainLoop(game).run();
    game->cleanup();
    return 0;
}
