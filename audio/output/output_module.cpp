// The output module's entry: the one symbol libhalyard_output.so exports
// (everything else in it is hidden), handing out the PulseAudio and ALSA
// outputs to audio/output/OutputModule.
#include "audio/output/AlsaOutput.h"
#include "audio/output/Output.h"
#include "audio/output/OutputModule.h"
#include "audio/output/PulseOutput.h"
#include "log/log.h"

extern "C" __attribute__((visibility("default"))) const halyard::audio::OutputFunctions*
halyard_output_functions() {
    static const halyard::audio::OutputFunctions functions{
        halyard::audio::kOutputModuleVersion, &halyard::log::setSink, &halyard::audio::makePulseOutput,
        &halyard::audio::makeAlsaOutput, &halyard::audio::setAlsaMessagesQuiet};
    return &functions;
}
