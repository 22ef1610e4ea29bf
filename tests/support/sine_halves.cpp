#include "tests/support/sine_halves.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "tests/support/fixtures.h"

namespace halyard::test {
namespace {

std::vector<std::string> codecFor(const std::string& extension) {
    if (extension == "mp3") return {"-c:a", "libmp3lame", "-b:a", "192k"};
    if (extension == "m4a") return {"-c:a", "aac", "-b:a", "192k"};
    if (extension == "flac") return {"-c:a", "flac"};
    return {"-c:a", "pcm_s16le"};
}

bool encode(const std::string& source, const std::string& trim, const std::string& extension, int rate,
            const std::string& path) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                     "-f",     "lavfi",    "-i",           source,     "-ac",    "2",
                                     "-af",    trim,       "-ar",          std::to_string(rate)};
    const std::vector<std::string> codec = codecFor(extension);
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.push_back(path);
    return runProgram(argv) == 0;
}

}  // namespace

double SineHalves::sineStep() const {
    return 2.0 * amplitude * std::sin(M_PI * frequency / 44100.0);
}

bool makeSineHalves(const std::string& name, const std::string& extension, SineHalves* out, double seconds,
                    int secondRate) {
    SineHalves h;
    h.totalFrames = static_cast<std::size_t>(seconds * 44100.0);
    // Cut off the zero crossings, where the wave is steepest.
    h.firstFrames = h.totalFrames / 2 + 37;
    h.first = scratchPath(name + "-1." + extension);
    h.second = scratchPath(name + "-2." + extension);
    std::ostringstream source;
    source << "sine=frequency=" << h.frequency << ":sample_rate=44100:duration=" << seconds;
    const std::string cut = std::to_string(h.firstFrames);
    if (!encode(source.str(), "atrim=end_sample=" + cut, extension, 44100, h.first)) return false;
    if (!encode(source.str(), "atrim=start_sample=" + cut + ",asetpts=PTS-STARTPTS", extension, secondRate,
                h.second))
        return false;
    *out = h;
    return true;
}

JoinMeasure measureJoin(const std::vector<float>& mono, std::size_t begin, std::size_t end,
                        const SineHalves& halves) {
    JoinMeasure m;
    end = std::min(end, mono.size());
    const double quiet = 0.02 * halves.amplitude;
    const double jump = 1.5 * halves.sineStep();
    std::size_t run = 0;
    for (std::size_t i = begin; i < end; ++i) {
        run = std::fabs(mono[i]) < quiet ? run + 1 : 0;
        m.quietFrames = std::max(m.quietFrames, run);
        if (i > begin) {
            const double step = std::fabs(static_cast<double>(mono[i]) - mono[i - 1]);
            m.maxStep = std::max(m.maxStep, step);
            if (step > jump) ++m.jumpFrames;
        }
    }
    return m;
}

}  // namespace halyard::test
