#include "audio/Spectrum.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "modules/FfmpegModule.h"

namespace halyard::audio {

Spectrum::Spectrum() {
    for (std::size_t i = 0; i < kSize; ++i)
        window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                             static_cast<double>(kSize)));
}

Spectrum::~Spectrum() {
    if (fft_ != nullptr) ffmpeg_->freeRealFft(fft_);
}

FfmpegRealFft* Spectrum::transform() const {
    // Made on first use: a player that never shows a spectrum makes none.
    std::call_once(made_, [this] {
        const FfmpegFunctions* ffmpeg = FfmpegModule::functions();
        if (ffmpeg == nullptr) return;
        fft_ = ffmpeg->createRealFft(static_cast<int>(kSize));
        ffmpeg_ = ffmpeg;
    });
    return fft_;
}

bool Spectrum::magnitudes(const float* samples, float* out) const {
    FfmpegRealFft* fft = transform();
    if (fft == nullptr) {
        std::fill(out, out + kBins, 0.0f);
        return false;
    }
    // Aligned as FFmpeg's SIMD code wants them.
    alignas(64) float in[kSize];
    alignas(64) float spectrum[2 * (kSize / 2 + 1)];
    for (std::size_t i = 0; i < kSize; ++i) in[i] = samples[i] * window_[i];
    {
        std::lock_guard<std::mutex> lock(running_);
        ffmpeg_->runRealFft(fft, in, spectrum);
    }
    // The Hann window's coherent gain is 1/2: a sine of amplitude A gives
    // A * N / 4 in its bin.
    constexpr float scale = 4.0f / static_cast<float>(kSize);
    for (std::size_t k = 0; k < kBins; ++k) {
        const float re = spectrum[2 * k];
        const float im = spectrum[2 * k + 1];
        out[k] = std::sqrt(re * re + im * im) * scale;
    }
    return true;
}

}  // namespace halyard::audio
