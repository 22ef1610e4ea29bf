#include "core/FfmpegModule.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "core/module_path.h"

namespace {

struct State {
    std::once_flag once;
    std::atomic<const FfmpegFunctions*> functions{nullptr};
    std::string error;  // written once, inside the call_once
    std::atomic<bool> tried{false};
};

State& state() {
    static State s;
    return s;
}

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

void load(State& s) {
    const std::string path = modulePath("HALYARD_FFMPEG_MODULE", HALYARD_FFMPEG_MODULE_NAME);
    // RTLD_LOCAL: FFmpeg's symbols serve the module only. RTLD_LAZY: the
    // libraries that FFmpeg brings and that ask for no immediate binding
    // bind a function at its first call, as in any program that links
    // FFmpeg, instead of all of their tens of thousands here (some 13
    // million instructions, a tenth of a short file's whole run). The
    // module's own calls into FFmpeg, and FFmpeg's libraries themselves,
    // are linked to bind at once: a library that lacks one fails here.
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        s.error = "cannot load the FFmpeg module: " + std::string(why != nullptr ? why : path);
        return;
    }
    auto* entry = reinterpret_cast<FfmpegEntry*>(dlsym(handle, HALYARD_FFMPEG_ENTRY));
    const FfmpegFunctions* functions = entry != nullptr ? entry() : nullptr;
    if (functions == nullptr || functions->version != kFfmpegModuleVersion) {
        s.error = "the FFmpeg module " + path + " is not of this build of Halyard";
        dlclose(handle);
        return;
    }
    s.functions.store(functions, std::memory_order_release);
}

}  // namespace

const FfmpegFunctions* FfmpegModule::functions() {
    State& s = state();
    std::call_once(s.once, [&s] {
        load(s);
        s.tried.store(true, std::memory_order_release);
    });
    return s.functions.load(std::memory_order_acquire);
}

std::string FfmpegModule::error() {
    State& s = state();
    if (!s.tried.load(std::memory_order_acquire)) return {};
    return s.error;
}

bool FfmpegModule::loaded() {
    return state().functions.load(std::memory_order_acquire) != nullptr;
}
