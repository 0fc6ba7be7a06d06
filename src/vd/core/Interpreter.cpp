#include "vd/core/Interpreter.h"

namespace vd {

void startInterpreter(PyObject* (*initVardo)())
{
#ifdef VD_SANITIZE
    // The leak checker sees only what malloc hands out: Python's own arenas would hide
    // every object kept in them, and take the blocks it frees out of the checks.
    PyPreConfig preconfig;
    PyPreConfig_InitIsolatedConfig(&preconfig);
    preconfig.allocator = PYMEM_ALLOCATOR_MALLOC;
    PyStatus preinitialized = Py_PreInitialize(&preconfig);
    if (PyStatus_Exception(preinitialized)) {
        Py_ExitStatusException(preinitialized);
    }
#endif
    PyImport_AppendInittab("vardo", initVardo);
    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    config.site_import = 0;
    config.install_signal_handlers = 0;
    PyStatus status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) {
        Py_ExitStatusException(status);
    }
}

}  // namespace vd
