#include "modules/FfmpegModule.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "modules/ModuleLoader.h"

namespace {

// GnuTLS, which FFmpeg brings for https, initialises itself as it loads
// unless GNUTLS_NO_IMPLICIT_INIT is set: it reads the system's trust store
// and sets up its ciphers (0.7 MB resident) in every process that plays,
// though only an https stream needs them, and FFmpeg's TLS code calls
// gnutls_global_init itself before its first handshake. Set before main
// runs, while the process has one thread (setenv is no call for a process
// with others), unless the user set it.
[[maybe_unused]] const bool kNoImplicitTlsInit = [] {
    setenv("GNUTLS_NO_IMPLICIT_INIT", "1", 0);
    return true;
}();

// RTLD_LOCAL: FFmpeg's symbols serve the module only. RTLD_LAZY: when the
// module links the system's FFmpeg, the libraries that FFmpeg brings and that
// ask for no immediate binding bind a function at its first call, as in any
// program that links FFmpeg, instead of all of their tens of thousands at the
// load (some 13 million instructions, a tenth of a short file's whole run).
// The module's own calls into shared libraries, and FFmpeg's libraries
// themselves, are linked to bind at once: a library that lacks one fails the
// load.
ModuleLoader<FfmpegFunctions>& loader() {
    static ModuleLoader<FfmpegFunctions> module({"HALYARD_FFMPEG_MODULE", HALYARD_FFMPEG_MODULE_NAME,
                                                 HALYARD_FFMPEG_ENTRY, kFfmpegModuleVersion, "the FFmpeg module",
                                                 RTLD_LAZY | RTLD_LOCAL});
    return module;
}

}  // namespace

const FfmpegFunctions* FfmpegModule::functions() { return loader().functions(); }

std::string FfmpegModule::error() { return loader().error(); }

bool FfmpegModule::loaded() { return loader().loaded(); }
