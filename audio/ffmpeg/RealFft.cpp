#include "audio/ffmpeg/RealFft.h"

extern "C" {
#include <libavutil/tx.h>
}

#include <cstddef>
#include <new>

struct FfmpegRealFft {
    AVTXContext* context = nullptr;
    av_tx_fn run = nullptr;
};

FfmpegRealFft* createRealFft(int size) {
    auto* fft = new (std::nothrow) FfmpegRealFft;
    if (fft == nullptr) return nullptr;
    // Unscaled, as the textbook's sum; out of place, on aligned arrays (which
    // lets FFmpeg pick its SIMD code).
    const float scale = 1.0f;
    if (av_tx_init(&fft->context, &fft->run, AV_TX_FLOAT_RDFT, 0, size, &scale, 0) < 0 ||
        fft->context == nullptr || fft->run == nullptr) {
        av_tx_uninit(&fft->context);
        delete fft;
        return nullptr;
    }
    return fft;
}

void runRealFft(FfmpegRealFft* fft, float* in, float* out) {
    // The stride of a real transform is the size of one input sample.
    fft->run(fft->context, out, in, static_cast<ptrdiff_t>(sizeof(float)));
}

void freeRealFft(FfmpegRealFft* fft) {
    if (fft == nullptr) return;
    av_tx_uninit(&fft->context);
    delete fft;
}
