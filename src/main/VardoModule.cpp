// The one module init function, compiled into the program, the extension and the
// test programs alike.
#include <boost/python/module.hpp>

#include "vd/game/ScriptModule.h"

BOOST_PYTHON_MODULE(vardo)
{
    vd::initScriptModule();
}
