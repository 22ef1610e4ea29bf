// Magnitudes of a Hann-windowed 1024-point real FFT. The transform is
// FFmpeg's (through the FFmpeg module, which any process that plays has
// loaded already), made on the first call; magnitudes() allocates nothing
// after that and may be called from any number of threads (the transform
// itself runs one call at a time, under a lock held for its microsecond).
#pragma once

#include <array>
#include <cstddef>
#include <mutex>

struct FfmpegFunctions;
struct FfmpegRealFft;

namespace halyard::audio {

class Spectrum {
public:
    static constexpr std::size_t kSize = 1024;
    static constexpr std::size_t kBins = kSize / 2;

    Spectrum();
    ~Spectrum();
    Spectrum(const Spectrum&) = delete;
    Spectrum& operator=(const Spectrum&) = delete;

    // `samples`: kSize mono samples, oldest first. `out`: kBins magnitudes,
    // scaled so that a full-scale sine gives about 1.0 in its bin. false,
    // with `out` all zeros, when there is no transform (the FFmpeg module
    // cannot be loaded, or its FFmpeg has no real transform).
    bool magnitudes(const float* samples, float* out) const;

private:
    // The transform, made on the first call; nullptr when there is none.
    FfmpegRealFft* transform() const;

    mutable std::once_flag made_;
    mutable const FfmpegFunctions* ffmpeg_ = nullptr;  // set once, under made_
    mutable FfmpegRealFft* fft_ = nullptr;             // set once, under made_
    mutable std::mutex running_;                       // one run of fft_ at a time
    std::array<float, kSize> window_{};
};

}  // namespace halyard::audio
