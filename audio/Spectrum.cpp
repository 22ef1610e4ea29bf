#include "audio/Spectrum.h"

#include <fftw3.h>

#include <cmath>
#include <mutex>
#include <numbers>

namespace halyard::audio {
namespace {

// FFTW's planner is not thread-safe; only execution is.
std::mutex& plannerMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

Spectrum::Spectrum() {
    for (std::size_t i = 0; i < kSize; ++i)
        window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                             static_cast<double>(kSize)));
}

Spectrum::~Spectrum() {
    std::lock_guard<std::mutex> lock(plannerMutex());
    if (plan_ != nullptr) fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
}

void* Spectrum::plan() const {
    // Made on first use: FFTW's planner brings some 2 MB of its code and
    // tables into memory, which a player that never shows a spectrum does
    // not need.
    std::call_once(planned_, [this] {
        std::lock_guard<std::mutex> lock(plannerMutex());
        float* in = fftwf_alloc_real(kSize);
        fftwf_complex* out = fftwf_alloc_complex(kSize / 2 + 1);
        // Planned on FFTW's aligned arrays, so that it may use SIMD; the
        // arrays given at execution are aligned alike (alignas(64) on the
        // stack).
        plan_ = fftwf_plan_dft_r2c_1d(static_cast<int>(kSize), in, out, FFTW_ESTIMATE);
        fftwf_free(in);
        fftwf_free(out);
    });
    return plan_;
}

void Spectrum::magnitudes(const float* samples, float* out) const {
    alignas(64) float in[kSize];
    alignas(64) fftwf_complex spectrum[kSize / 2 + 1];
    for (std::size_t i = 0; i < kSize; ++i) in[i] = samples[i] * window_[i];
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(plan()), in, spectrum);
    // The Hann window's coherent gain is 1/2: a sine of amplitude A gives
    // A * N / 4 in its bin.
    constexpr float scale = 4.0f / static_cast<float>(kSize);
    for (std::size_t k = 0; k < kBins; ++k)
        out[k] = std::sqrt(spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1]) * scale;
}

}  // namespace halyard::audio
