#pragma once

#include <cstdlib>
#include <sstream>

#include "vd/foundation/Exception.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"

// For conditions that data or script state can break: six FATAL records that explain
// the failure, then the process exits with status 1. Never throws, never returns.
#define ENGINE_ASSERT(condition, message)                                                        \
    do {                                                                                         \
        if (!(condition)) {                                                                      \
            VD_FATAL("Assert Error: ");                                                          \
            VD_FATAL(message);                                                                   \
            VD_FATAL("Line: " << __LINE__);                                                      \
            VD_FATAL("File: " << __FILE__);                                                      \
            VD_FATAL("Func: " << ::vd::qualifiedFunctionName(__PRETTY_FUNCTION__));              \
            VD_FATAL("Python: " << ::vd::getPythonError());                                      \
            std::exit(1);                                                                        \
        }                                                                                        \
    } while (false)
