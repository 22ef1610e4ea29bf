// One of the program's modules (a shared object loaded with dlopen when it is
// first needed): loaded once, by whichever thread asks first, and then its
// table of functions, or why it could not be had.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

#include "modules/module_path.h"
#include "log/log.h"

// `Functions` is the module's table; its first member is `int version`, its
// second `useLog`, which the loader calls at once with this program's
// forwarder: the module's messages reach the sink the program set.
template <class Functions>
class ModuleLoader {
public:
    struct Description {
        const char* variable;  // names another file (see modulePath)
        const char* fileName;
        const char* entry;  // the module's one exported function, returning its table
        int version;        // the table's version in this build: another is refused
        const char* what;   // "the FFmpeg module", for the reasons given
        int openFlags;      // dlopen's
    };

    explicit ModuleLoader(const Description& description) : description_(description) {}
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;

    // Loads the module at the first call (any thread; the others wait for
    // it); nullptr when it cannot be loaded.
    const Functions* functions() {
        std::call_once(once_, [this] {
            load();
            tried_.store(true, std::memory_order_release);
        });
        return functions_.load(std::memory_order_acquire);
    }
    // Why the load failed; empty before the first try and after a success.
    std::string error() const { return tried_.load(std::memory_order_acquire) ? error_ : std::string(); }
    bool loaded() const { return functions_.load(std::memory_order_acquire) != nullptr; }

private:
    using Entry = const Functions*();

    void load() {
        const Description& d = description_;
        const std::string path = modulePath(d.variable, d.fileName);
        void* handle = dlopen(path.c_str(), d.openFlags);
        if (handle == nullptr) {
            const char* why = dlerror();
            error_ = std::string("cannot load ") + d.what + ": " + (why != nullptr ? why : path.c_str());
            HALYARD_LOG(Warning, Core, "%s", error_.c_str());
            return;
        }
        auto* entry = reinterpret_cast<Entry*>(dlsym(handle, d.entry));
        const Functions* functions = entry != nullptr ? entry() : nullptr;
        if (functions == nullptr || functions->version != d.version) {
            error_ = std::string(d.what) + " " + path + " is not of this build of Halyard";
            HALYARD_LOG(Warning, Core, "%s", error_.c_str());
            dlclose(handle);
            return;
        }
        functions->useLog(halyard::log::forwarder());
        HALYARD_LOG(Debug, Core, "%s loaded from %s", d.what, path.c_str());
        functions_.store(functions, std::memory_order_release);
    }

    const Description description_;
    std::once_flag once_;
    std::atomic<const Functions*> functions_{nullptr};
    std::string error_;  // written once, inside the call_once
    std::atomic<bool> tried_{false};
};
