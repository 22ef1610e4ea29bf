#include "audio/output/OutputModule.h"

#include <dlfcn.h>

#include <string>

#include "audio/output/AlsaOutput.h"
#include "audio/output/Output.h"
#include "modules/ModuleLoader.h"

namespace halyard::audio {
namespace {

// RTLD_LOCAL: libpulse's and alsa-lib's symbols serve the module only.
ModuleLoader<OutputFunctions>& loader() {
    static ModuleLoader<OutputFunctions> module({"HALYARD_OUTPUT_MODULE", HALYARD_OUTPUT_MODULE_NAME,
                                                 HALYARD_OUTPUT_ENTRY, kOutputModuleVersion, "the output module",
                                                 RTLD_NOW | RTLD_LOCAL});
    return module;
}

}  // namespace

const OutputFunctions* OutputModule::functions() { return loader().functions(); }

std::string OutputModule::error() { return loader().error(); }

bool OutputModule::loaded() { return loader().loaded(); }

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
