// Cost of one BASS_ChannelGetData(BASS_DATA_FFT1024) call, against the same
// arithmetic written out by hand, in the same run.
//
// Ours: the call on a channel playing the 5-minute music-like FLAC (see
// musicLikeFile) into the null output in real time: it takes the 1024 mono
// frames that end at the one being heard from the channel's history, applies
// a Hann window, transforms them with FFmpeg's real transform (through the
// FFmpeg module, which a playing process has loaded anyway) and returns 512
// magnitudes.
// Reference: the same steps on the same kind of data with nothing around
// them, written the fastest plain way with the field's usual FFT library:
// the newest 1024 samples of a ring of mono music copied out in at most two
// runs, the Hann window, FFTW's real 1024-point transform (planned with
// FFTW_ESTIMATE, executed on aligned arrays on the stack, which here costs a
// fifth less than on the plan's own heap arrays), and the magnitudes as
// sqrt(re^2 + im^2) * 4 / 1024. Before timing, its magnitudes are checked
// against the library's on the same samples, so the two do the same
// arithmetic; what is left to ours alone is finding the channel, its lock
// (shared with the output thread that mixes), reading the output's clock,
// the call through the module's table and the transform's own lock. Ours
// no longer carries FFTW in the process at all (2 MB of resident code and
// tables while it plays): this says what that costs a call.
//
// How it is measured: both on this thread, in steady state, in this
// thread's CPU time (CLOCK_THREAD_CPUTIME_ID, which other programs' load on
// the machine does not add to); batches of calls alternate between ours and
// the reference, which goes first alternating too; each pair of batches is
// one round, and the figure is the median of the rounds' ratios, printed
// with their range.
//
// Last line: the ratio of our cost a call to the reference's.
#include "audio/Spectrum.h"
#include "bench/bench_support.h"
#include "audio_api/audio_library.h"
#include "tests/support/fixtures.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <thread>
#include <vector>

using namespace halyard::bench;
using namespace halyard::test;

namespace {

constexpr int kRounds = 15;
constexpr int kCalls = 20000;  // a batch
constexpr std::size_t kSize = 1024;
constexpr std::size_t kBins = kSize / 2;
constexpr std::size_t kRingFrames = 1 << 15;

double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The hand-written spectrum of the newest kSize samples of a ring.
class Reference {
public:
    explicit Reference(const std::vector<float>& ring) : ring_(ring) {
        for (std::size_t i = 0; i < kSize; ++i)
            window_[i] =
                static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                        static_cast<double>(kSize)));
        in_ = fftwf_alloc_real(kSize);
        out_ = fftwf_alloc_complex(kSize / 2 + 1);
        plan_ = fftwf_plan_dft_r2c_1d(static_cast<int>(kSize), in_, out_, FFTW_ESTIMATE);
    }
    ~Reference() {
        fftwf_destroy_plan(plan_);
        fftwf_free(in_);
        fftwf_free(out_);
    }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    // The magnitudes of the kSize samples of the ring that end at `end`:
    // copied out in at most two runs, windowed in place, transformed.
    void magnitudes(std::size_t end, float* out) {
        constexpr std::size_t mask = kRingFrames - 1;
        const std::size_t begin = (end - kSize) & mask;
        const std::size_t first = std::min(kSize, kRingFrames - begin);
        alignas(64) float in[kSize];
        alignas(64) fftwf_complex spectrum[kSize / 2 + 1];
        const float* ring = ring_.data();
        std::copy(ring + begin, ring + begin + first, in);
        std::copy(ring, ring + (kSize - first), in + first);
        for (std::size_t i = 0; i < kSize; ++i) in[i] *= window_[i];
        fftwf_execute_dft_r2c(plan_, in, spectrum);
        constexpr float scale = 4.0f / static_cast<float>(kSize);
        for (std::size_t k = 0; k < kBins; ++k)
            out[k] = std::sqrt(spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1]) * scale;
    }

private:
    const std::vector<float>& ring_;
    alignas(64) float window_[kSize];
    float* in_ = nullptr;
    fftwf_complex* out_ = nullptr;
    fftwf_plan plan_ = nullptr;
};

}  // namespace

int main() {
    // The reference's ring: a second of the music, mixed to mono.
    const std::string ringFile = musicLikeFile("flac", 1.0);
    const std::string playFile = musicLikeFile("flac", 300.0);
    if (ringFile.empty() || playFile.empty()) return 1;
    const std::vector<float> stereo = decodeWithFfmpeg(ringFile);
    if (stereo.size() < 2 * kRingFrames) return 1;
    std::vector<float> ring(kRingFrames);
    for (std::size_t i = 0; i < kRingFrames; ++i) ring[i] = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]);
    Reference reference(ring);

    // Same arithmetic: the reference against the library's spectrum.
    {
        float mine[kBins], library[kBins];
        reference.magnitudes(kRingFrames, mine);
        halyard::audio::Spectrum spectrum;
        if (!spectrum.magnitudes(ring.data() + kRingFrames - kSize, library)) {
            std::fprintf(stderr, "the library has no transform (is the FFmpeg module built?)\n");
            return 1;
        }
        double worst = 0, peak = 0;
        for (std::size_t k = 0; k < kBins; ++k) {
            worst = std::max(worst, static_cast<double>(std::fabs(mine[k] - library[k])));
            peak = std::max(peak, static_cast<double>(library[k]));
        }
        if (!(peak > 0.01) || worst > 1e-5 * peak) {
            std::fprintf(stderr, "the reference's magnitudes differ from the library's by %g (peak %g)\n",
                         worst, peak);
            return 1;
        }
    }

    setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
    if (!BASS_Init(-1, 44100, 0, nullptr, nullptr)) return 1;
    HSTREAM h = BASS_StreamCreateFile(0, playFile.c_str(), 0, 0, BASS_ASYNCFILE);
    if (h == 0) return 1;
    BASS_ChannelPlay(h, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the first buffer

    float bins[kBins];
    volatile float sink = 0;
    std::size_t end = kSize;
    const auto oursBatch = [&] {
        const double t0 = threadSeconds();
        for (int n = 0; n < kCalls; ++n) {
            if (BASS_ChannelGetData(h, bins, BASS_DATA_FFT1024) != kBins * sizeof(float)) return -1.0;
            sink = sink + bins[static_cast<std::size_t>(n) % kBins];
        }
        return (threadSeconds() - t0) / kCalls * 1e6;
    };
    const auto referenceBatch = [&] {
        const double t0 = threadSeconds();
        for (int n = 0; n < kCalls; ++n) {
            reference.magnitudes(end, bins);
            end += 64;  // the heard position moves on
            sink = sink + bins[static_cast<std::size_t>(n) % kBins];
        }
        return (threadSeconds() - t0) / kCalls * 1e6;
    };
    if (oursBatch() < 0) return 1;  // warm caches and the branch predictors
    referenceBatch();
    std::vector<double> ours, ref, ratio;
    for (int i = 0; i < kRounds; ++i) {
        double o, r;
        if (i % 2 == 0) {
            o = oursBatch();
            r = referenceBatch();
        } else {
            r = referenceBatch();
            o = oursBatch();
        }
        if (o < 0 || r <= 0) return 1;
        ours.push_back(o);
        ref.push_back(r);
        ratio.push_back(o / r);
    }
    const bool stillPlaying = BASS_ChannelIsActive(h) == BASS_ACTIVE_PLAYING;
    BASS_Free();
    if (!stillPlaying) {
        std::fprintf(stderr, "the channel stopped playing during the measurement\n");
        return 1;
    }
    std::printf("BASS_ChannelGetData FFT1024, us of CPU a call: %s\n", spreadText(ours, 2).c_str());
    std::printf("window + FFTW 1024 + magnitudes by hand, us a call: %s\n", spreadText(ref, 2).c_str());
    std::printf("rounds of ours/reference: %s\n", spreadText(ratio).c_str());
    std::printf("FFT call cost ratio ours/reference: %.3f\n", spreadOf(ratio).median);
    return 0;
}
