#pragma once

#include <string>

#include <log4cplus/loglevel.h>

namespace vd {

// Defined beside Log (Log.cpp), which forgets what was told when logging is configured anew.
// A modder's mistake in a package, which every scan of the packages and every registration
// meets again: told at `level` the first time since logging was configured, so a reader of
// the log finds it once however many worlds are made in one run, and at DEBUG after that.
// The record carries the file and line of the code that met the mistake (VD_MISTAKE).
void tellMistake(log4cplus::LogLevel level, const std::string& text, const char* file, int line);
// A new reader of the log has been told nothing: every mistake is told again.
void forgetMistakes();

}  // namespace vd

#define VD_MISTAKE(level, text) ::vd::tellMistake((level), (text), __FILE__, __LINE__)
