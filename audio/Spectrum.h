// Magnitudes of a Hann-windowed 1024-point FFT (FFTW). The plan is made once,
// on the first call, and executed with per-call arrays on the stack
// (new-array execution, which FFTW allows from any number of threads at
// once); magnitudes() allocates nothing after its first call.
#pragma once

#include <array>
#include <cstddef>
#include <mutex>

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
    // scaled so that a full-scale sine gives about 1.0 in its bin.
    void magnitudes(const float* samples, float* out) const;

private:
    void* plan() const;

    mutable std::once_flag planned_;
    mutable void* plan_ = nullptr;  // set once, under planned_
    std::array<float, kSize> window_{};
};

}  // namespace halyard::audio
