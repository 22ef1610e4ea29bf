// Cost of one BASS_ChannelGetData(BASS_DATA_FFT1024) call on a playing
// channel, against the bare FFTW transform of 1024 samples with the same
// magnitude loop, in the same run. Last line: ratio ours/bare (our absolute
// cost, target < 20 us, is printed above it).
#include "core/audio_library.h"
#include "tests/support/fixtures.h"

#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace halyard::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCalls = 100000;

double bareMicros() {
    float* in = fftwf_alloc_real(1024);
    fftwf_complex* out = fftwf_alloc_complex(513);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(1024, in, out, FFTW_ESTIMATE);
    float window[1024], samples[1024], mags[512];
    for (int i = 0; i < 1024; ++i) {
        window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * i / 1024));
        samples[i] = static_cast<float>(std::sin(i * 0.1));
    }
    volatile float sink = 0;
    const auto t0 = Clock::now();
    for (int n = 0; n < kCalls; ++n) {
        for (int i = 0; i < 1024; ++i) in[i] = samples[i] * window[i];
        fftwf_execute(plan);
        for (int k = 0; k < 512; ++k) mags[k] = std::hypot(out[k][0], out[k][1]) * (4.0f / 1024);
        sink = sink + mags[n % 512];
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kCalls;
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
    return us;
}

}  // namespace

int main() {
    const std::string file = scratchPath("fft.flac");
    if (!makeTone(file, 60.0, 1000.0)) return 1;
    setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
    if (!BASS_Init(-1, 44100, 0, nullptr, nullptr)) return 1;
    HSTREAM h = BASS_StreamCreateFile(0, file.c_str(), 0, 0, BASS_ASYNCFILE);
    if (h == 0) return 1;
    BASS_ChannelPlay(h, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    float bins[512];
    volatile float sink = 0;
    const auto t0 = Clock::now();
    for (int n = 0; n < kCalls; ++n) {
        if (BASS_ChannelGetData(h, bins, BASS_DATA_FFT1024) != 2048) return 1;
        sink = sink + bins[n % 512];
    }
    const double ours = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kCalls;
    BASS_Free();
    const double bare = bareMicros();
    std::printf("BASS_ChannelGetData FFT1024: %.2f us a call\n", ours);
    std::printf("bare FFTW 1024 + magnitudes: %.2f us a call\n", bare);
    std::printf("FFT call cost ratio ours/bare: %.3f\n", ours / bare);
    return 0;
}
