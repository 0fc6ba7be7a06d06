#include "vd/core/Interpreter.h"

namespace vd {

void startInterpreter(PyObject* (*initVardo)())
{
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
