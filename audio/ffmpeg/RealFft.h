// A forward discrete Fourier transform of real samples: FFmpeg's real-input
// transform (libavutil/tx.h, AV_TX_FLOAT_RDFT), for the spectrum of
// audio/Spectrum, which reaches it through the FFmpeg module's table
// (modules/FfmpegModule.h).
#pragma once

#include "modules/FfmpegModule.h"

// `size` real samples (a power of two) to size / 2 + 1 complex values. Its
// run is read-only of its own state, but FFmpeg promises nothing about two
// runs of one transform at once: one thread at a time runs it.
struct FfmpegRealFft;

// nullptr when FFmpeg offers no such transform (a build of FFmpeg before
// 5.1, or a size it does not do).
FfmpegRealFft* createRealFft(int size);
// `in`: the transform's size in samples; `out`: size / 2 + 1 complex values,
// real and imaginary parts interleaved. Both aligned to 64 bytes; what `in`
// holds afterwards is not defined.
void runRealFft(FfmpegRealFft* fft, float* in, float* out);
void freeRealFft(FfmpegRealFft* fft);
