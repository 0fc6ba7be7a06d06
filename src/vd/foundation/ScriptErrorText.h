#pragma once

#include <string>

namespace vd {

// Defined beside getPythonError (ScriptError.cpp), whose text helpers it shares.
// Takes the interpreter's pending error and returns it as a modder reads it: "SyntaxError:
// invalid syntax (mods/brick/__init__.py, line 8)". The place is a syntax error's own, else
// the innermost frame of the traceback; a path below the working folder is given relative
// to it. Without a pending error, as getPythonError.
std::string describePythonError();

}  // namespace vd
