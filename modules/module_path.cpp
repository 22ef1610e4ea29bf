#include "modules/module_path.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The directories the dynamic linker searches for this program's libraries,
// in its order. Asked of the program itself: dlopen with a bare name
// searches the run path of its caller, which is not this program where a
// sanitizer's runtime intercepts dlopen.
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

}  // namespace

std::string modulePath(const char* variable, const std::string& fileName) {
    const char* chosen = std::getenv(variable);
    if (chosen != nullptr && *chosen != '\0') return chosen;
    for (const std::string& dir : librarySearchPath()) {
        const std::string path = dir + "/" + fileName;
        if (access(path.c_str(), F_OK) == 0) return path;
    }
    return fileName;
}
