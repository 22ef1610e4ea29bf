#include "audio/output/OutputModule.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

#include "audio/output/AlsaOutput.h"
#include "audio/output/Output.h"
#include "core/module_path.h"

namespace halyard::audio {
namespace {

struct State {
    std::once_flag once;
    std::atomic<const OutputFunctions*> functions{nullptr};
    std::string error;  // written once, inside the call_once
    std::atomic<bool> tried{false};
};

State& state() {
    static State s;
    return s;
}

void load(State& s) {
    const std::string path = modulePath("HALYARD_OUTPUT_MODULE", HALYARD_OUTPUT_MODULE_NAME);
    // RTLD_LOCAL: libpulse's and alsa-lib's symbols serve the module only.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        s.error = "cannot load the output module: " + std::string(why != nullptr ? why : path);
        return;
    }
    auto* entry = reinterpret_cast<OutputEntry*>(dlsym(handle, HALYARD_OUTPUT_ENTRY));
    const OutputFunctions* functions = entry != nullptr ? entry() : nullptr;
    if (functions == nullptr || functions->version != kOutputModuleVersion) {
        s.error = "the output module " + path + " is not of this build of Halyard";
        dlclose(handle);
        return;
    }
    s.functions.store(functions, std::memory_order_release);
}

}  // namespace

const OutputFunctions* OutputModule::functions() {
    State& s = state();
    std::call_once(s.once, [&s] {
        load(s);
        s.tried.store(true, std::memory_order_release);
    });
    return s.functions.load(std::memory_order_acquire);
}

std::string OutputModule::error() {
    State& s = state();
    if (!s.tried.load(std::memory_order_acquire)) return {};
    return s.error;
}

bool OutputModule::loaded() {
    return state().functions.load(std::memory_order_acquire) != nullptr;
}

// The program's makePulseOutput, makeAlsaOutput and setAlsaMessagesQuiet:
// calls into the module, whose own (hidden) definitions are those of
// PulseOutput.cpp and AlsaOutput.cpp.
std::unique_ptr<Output> makePulseOutput() {
    const OutputFunctions* module = OutputModule::functions();
    return module != nullptr ? module->makePulseOutput() : nullptr;
}

std::unique_ptr<Output> makeAlsaOutput() {
    const OutputFunctions* module = OutputModule::functions();
    return module != nullptr ? module->makeAlsaOutput() : nullptr;
}

void setAlsaMessagesQuiet(bool quiet) {
    if (const OutputFunctions* module = OutputModule::functions()) module->setAlsaMessagesQuiet(quiet);
}

}  // namespace halyard::audio
