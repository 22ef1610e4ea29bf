#include "audio/output/Output.h"

namespace halyard::audio {

std::unique_ptr<Output> makeOutput(const std::string& spec) {
    if (spec == "pulse") return makePulseOutput();
    if (spec == "alsa") return makeAlsaOutput();
    if (spec == "null") return makeNullOutput(true);
    if (spec == "null-untimed") return makeNullOutput(false);
    if (spec.rfind("wav:", 0) == 0 && spec.size() > 4) return makeWavOutput(spec.substr(4));
    if (spec.rfind("wav-realtime:", 0) == 0 && spec.size() > 13) return makeWavOutput(spec.substr(13), true);
    return nullptr;
}

}  // namespace halyard::audio
