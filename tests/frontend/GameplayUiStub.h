#pragma once
// A stand-in for the script module "core.ui.gameplay" whose GameplayUi records what the
// scene asks of it; the packages above it are stood in for only where no real ones are
// loaded. Taken out again when the stub goes.

#include <string>

#include <boost/python.hpp>
#include <gtest/gtest.h>

#include "support/Python.h"
#include "vd/foundation/ScriptError.h"

namespace vd::test {

class GameplayUiStub {
public:
    GameplayUiStub()
    {
        m_namespace = runScript(R"(
import sys, types
added = []
for name in ('core', 'core.ui'):
    if name not in sys.modules:
        package = types.ModuleType(name)
        package.__path__ = []
        sys.modules[name] = package
        added.append(name)
sys.modules['core'].ui = sys.modules['core.ui']
gameplay = types.ModuleType('core.ui.gameplay')
exec('''
calls = []
class GameplayUi:
    def initialize(self, world, player):
        calls.append('initialize')
    def update(self, frameTime):
        calls.append(('update', frameTime))
''', gameplay.__dict__)
sys.modules['core.ui.gameplay'] = gameplay
sys.modules['core.ui'].gameplay = gameplay
)");
    }

    ~GameplayUiStub()
    {
        try {
            boost::python::object modules = boost::python::import("sys").attr("modules");
            modules.attr("pop")("core.ui.gameplay", boost::python::object());
            boost::python::list added(m_namespace["added"]);
            for (boost::python::ssize_t i = 0; i < boost::python::len(added); ++i) {
                modules.attr("pop")(boost::python::object(added[i]), boost::python::object());
            }
        } catch (const boost::python::error_already_set&) {
            ADD_FAILURE() << getPythonError();
        }
    }

    GameplayUiStub(const GameplayUiStub&) = delete;
    GameplayUiStub& operator=(const GameplayUiStub&) = delete;

    // What the scene called, as the script's list prints it.
    static std::string calls()
    {
        try {
            return boost::python::extract<std::string>(
                boost::python::str(boost::python::import("core.ui.gameplay").attr("calls")));
        } catch (const boost::python::error_already_set&) {
            return getPythonError();
        }
    }

private:
    boost::python::dict m_namespace;
};

}  // namespace vd::test
