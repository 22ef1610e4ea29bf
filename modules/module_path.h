// Where the program's modules (shared objects it loads with dlopen when it
// first needs them: the FFmpeg module, the output module) are found.
#pragma once

#include <string>

// The value of the environment variable `variable` when it is set and not
// empty; else the first directory of the program's library search path
// (LD_LIBRARY_PATH, the program's run path with $ORIGIN expanded, the
// system's, in the dynamic linker's order) that holds `fileName`; else
// `fileName` itself, for the dynamic linker's cache. The build and the
// installation give every executable the modules' folder in its run path.
std::string modulePath(const char* variable, const std::string& fileName);
