// Every test program runs with the interpreter up and the script module imported, as
// the engine itself does, so C++ tests can hand engine objects to scripts.
#include <Python.h>

#include <gtest/gtest.h>

#include <boost/python.hpp>

#include "support/Python.h"
#include "vd/core/Interpreter.h"
#include "vd/foundation/ScriptError.h"
#include "vd/world/StateManager.h"

extern "C" PyObject* PyInit_vardo();

namespace bp = boost::python;

namespace vd::test {

bp::object mainNamespace()
{
    return bp::import("__main__").attr("__dict__");
}

bp::dict runScript(const std::string& code)
{
    bp::dict ns;
    ns["__builtins__"] = bp::import("builtins");
    ns["vardo"] = bp::import("vardo");
    bp::exec(code.c_str(), ns, ns);
    return ns;
}

}  // namespace vd::test

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    vd::startInterpreter(&PyInit_vardo);
    try {
        bp::import("vardo");
    } catch (const bp::error_already_set&) {
        fprintf(stderr, "cannot import vardo: %s\n", vd::getPythonError().c_str());
        return 1;
    }
    // A host step's judging time is spent only as a test moves this clock: on real time a loaded
    // machine would leave some guests' input to the next step.
    vd::StateManager::setJudgingClock([] { return std::int64_t{0}; });
    return RUN_ALL_TESTS();
}
