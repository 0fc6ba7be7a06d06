#pragma once

#include <Python.h>

namespace vd {

// Starts the embedded interpreter with the script module `vardo` built in: isolated
// (no environment variable is read) and without the site module.
void startInterpreter(PyObject* (*initVardo)());

}  // namespace vd
