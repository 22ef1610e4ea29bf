// The output module (libhalyard_output.so): the PulseAudio and ALSA outputs
// (PulseOutput.cpp, AlsaOutput.cpp), loaded with dlopen the first time one
// of them is made, that is when BASS_Init opens the output. libpulse and
// alsa-lib bring a dozen libraries into a process (libsndfile and the
// codecs it reads with, libasyncns, ...): a window paints before its player
// opens the output, and a program that plays into the null or WAV output
// never needs them.
//
// OutputModule::functions() loads the module once per process, on whichever
// thread asks first, and never unloads it. It is found as the FFmpeg module
// is (modules/module_path.h), or at HALYARD_OUTPUT_MODULE. When it is missing
// or cannot be loaded, functions() answers nullptr for good and error() says
// why: makePulseOutput() and makeAlsaOutput() (Output.h), which the program
// defines as calls into the module, then return nullptr, as in a build
// without those systems' libraries, and BASS_Init reports error() as the
// reason a named output did not open.
#pragma once

#include <memory>
#include <string>

#include "log/log.h"

namespace halyard::audio {

class Output;

// What the module offers, filled by the module itself.
struct OutputFunctions {
    // kOutputModuleVersion of the module's build: a module of another build
    // is refused.
    int version;
    // Points the module's logging at `sink` (the loader's forwarder, right
    // after the load, before any other call).
    void (*useLog)(const halyard::log::Sink* sink);
    // The module's own makePulseOutput, makeAlsaOutput (nullptr where the
    // build has no libpulse or alsa-lib) and setAlsaMessagesQuiet
    // (AlsaOutput.h).
    std::unique_ptr<Output> (*makePulseOutput)();
    std::unique_ptr<Output> (*makeAlsaOutput)();
    void (*setAlsaMessagesQuiet)(bool quiet);
};

// Changes whenever OutputFunctions, Output, RenderSource or DemandSignal
// change.
constexpr int kOutputModuleVersion = 4;

// The module's one exported function.
#define HALYARD_OUTPUT_ENTRY "halyard_output_functions"
using OutputEntry = const OutputFunctions*();

class OutputModule {
public:
    // The module's functions, loading it on the first call; nullptr when it
    // cannot be loaded.
    static const OutputFunctions* functions();
    // Why functions() answered nullptr ("" when it did not, or before the
    // first call).
    static std::string error();
    // Whether the module has been loaded into this process (no load).
    static bool loaded();
};

}  // namespace halyard::audio
