// A continuous sine cut into two files, and what a recording of them played
// in a row shows at the join: for the tests and the benchmark of the change
// of track.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace halyard::test {

// One 440 Hz sine of `seconds` at 44.1 kHz (the lavfi sine, 1/8 of full
// scale, on both channels) cut at `firstFrames` into `first` and `second`,
// encoded by the ffmpeg program as the extension says: "wav" (16-bit PCM),
// "flac", "mp3" (LAME with its Info tag of delay and padding), "m4a" (AAC
// with its edit list). The second half may be resampled to `secondRate`.
struct SineHalves {
    std::string first;
    std::string second;
    std::size_t firstFrames = 0;
    std::size_t totalFrames = 0;  // at 44.1 kHz
    double frequency = 440.0;
    double amplitude = 0.125;
    // The largest difference between two frames of the sine.
    double sineStep() const;
};
// Makes the two files in scratchDir() under names starting with `name`.
// false when ffmpeg failed.
bool makeSineHalves(const std::string& name, const std::string& extension, SineHalves* out,
                    double seconds = 4.0, int secondRate = 44100);

// A recording at 44.1 kHz of the two halves played in a row, as seen in
// mono[begin, end):
//   quietFrames: the longest run of frames below 2% of the sine's amplitude
//     (a continuous 440 Hz sine has no two such frames in a row, so any run
//     of two or more is a silence);
//   jumpFrames: the frames whose step from the one before exceeds the sine's
//     own largest step by half (a discontinuity);
//   maxStep: the largest step.
struct JoinMeasure {
    std::size_t quietFrames = 0;
    std::size_t jumpFrames = 0;
    double maxStep = 0.0;
    // Frames of gap: the silence (when it is one) and the discontinuities.
    std::size_t gapFrames() const { return (quietFrames >= 2 ? quietFrames : 0) + jumpFrames; }
};
JoinMeasure measureJoin(const std::vector<float>& mono, std::size_t begin, std::size_t end,
                        const SineHalves& halves);

}  // namespace halyard::test
