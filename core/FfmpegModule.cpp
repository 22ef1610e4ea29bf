#include "core/FfmpegModule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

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

// The directories the dynamic linker searches for this program's libraries
// (LD_LIBRARY_PATH, the program's run path with $ORIGIN expanded, the
// system's), in its order. Asked of the program itself: dlopen with a bare
// name searches the run path of its caller, which is not this program
// where a sanitizer's runtime intercepts dlopen.
std::vector<std::string> librarySearchPath() {
    std::vector<std::string> dirs;
    void* self = dlopen(nullptr, RTLD_NOW);
    if (self == nullptr) return dirs;
    Dl_serinfo size{};
    if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
        std::vector<std::max_align_t> buffer(size.dls_size / sizeof(std::max_align_t) + 1);
        auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
        // Asking for the size again into the buffer sets its sizes up.
        if (dlinfo(self, RTLD_DI_SERINFOSIZE, info) == 0 && dlinfo(self, RTLD_DI_SERINFO, info) == 0) {
            for (unsigned i = 0; i < info->dls_cnt; ++i) {
                if (info->dls_serpath[i].dls_name != nullptr)
                    dirs.emplace_back(info->dls_serpath[i].dls_name);
            }
        }
    }
    dlclose(self);
    return dirs;
}

// The file to load: HALYARD_FFMPEG_MODULE, else the first of the search
// path's directories that holds the module, else the bare name (for the
// dynamic linker's cache).
std::string modulePath() {
    const char* chosen = std::getenv("HALYARD_FFMPEG_MODULE");
    if (chosen != nullptr && *chosen != '\0') return chosen;
    for (const std::string& dir : librarySearchPath()) {
        const std::string path = dir + "/" HALYARD_FFMPEG_MODULE_NAME;
        if (access(path.c_str(), F_OK) == 0) return path;
    }
    return HALYARD_FFMPEG_MODULE_NAME;
}

void load(State& s) {
    const std::string path = modulePath();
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
