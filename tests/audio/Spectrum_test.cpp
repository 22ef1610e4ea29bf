// The 1024-point spectrum: its scale and window on known signals, every bin
// against the transform written out as its sum, FFmpeg's transform doing it
// (no other FFT library in the process), and BASS_ChannelGetData on a
// playing channel (heard data, before volume).
#include "audio/Spectrum.h"
#include "audio_api/audio_library.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <thread>
#include <vector>

using halyard::audio::Spectrum;
using namespace halyard::test;

namespace {

std::vector<float> sine(double bin, double amplitude) {
    std::vector<float> s(Spectrum::kSize);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * bin * static_cast<double>(i) /
                                                       static_cast<double>(Spectrum::kSize)));
    return s;
}

TEST(SpectrumTest, ASineShowsItsAmplitudeInItsBin) {
    Spectrum spectrum;
    struct Case {
        double bin;
        double amplitude;
    };
    for (const auto& c : std::vector<Case>{{20, 1.0}, {5, 0.5}, {100, 0.25}, {430, 1.0}, {2, 0.1}}) {
        SCOPED_TRACE(testing::Message() << "bin " << c.bin << " amplitude " << c.amplitude);
        std::vector<float> out(Spectrum::kBins, -1.0f);
        spectrum.magnitudes(sine(c.bin, c.amplitude).data(), out.data());
        const auto k = static_cast<std::size_t>(c.bin);
        EXPECT_NEAR(out[k], c.amplitude, 0.01 * c.amplitude);
        // The Hann window leaks into the two neighbours only.
        EXPECT_NEAR(out[k - 1], c.amplitude / 2, 0.01 * c.amplitude);
        EXPECT_NEAR(out[k + 1], c.amplitude / 2, 0.01 * c.amplitude);
        for (std::size_t j = 0; j < Spectrum::kBins; ++j) {
            if (j + 1 < k || j > k + 1) {
                ASSERT_LT(out[j], 1e-3 * c.amplitude) << "bin " << j;
            }
        }
    }
    std::vector<float> silence(Spectrum::kSize, 0.0f), out(Spectrum::kBins, -1.0f);
    spectrum.magnitudes(silence.data(), out.data());
    for (float m : out) EXPECT_EQ(m, 0.0f);
}

// |sum of x[n] w[n] e^(-2 pi i k n / N)| * 4 / N, in double precision.
std::vector<double> directMagnitudes(const std::vector<float>& samples) {
    const std::size_t n = Spectrum::kSize;
    std::vector<double> windowed(n);
    for (std::size_t i = 0; i < n; ++i)
        windowed[i] =
            samples[i] *
            (0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n)));
    std::vector<double> out(Spectrum::kBins);
    for (std::size_t k = 0; k < Spectrum::kBins; ++k) {
        double re = 0, im = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double phase =
                2 * std::numbers::pi * static_cast<double>((k * i) % n) / static_cast<double>(n);
            re += windowed[i] * std::cos(phase);
            im -= windowed[i] * std::sin(phase);
        }
        out[k] = std::sqrt(re * re + im * im) * 4.0 / static_cast<double>(n);
    }
    return out;
}

TEST(SpectrumTest, EveryBinIsTheTransformsSumAndFfmpegComputesIt) {
    // Music from a file (chords, bass, clicks, noise), white noise (energy
    // of about the same size in every bin, with every phase), a sine off
    // the bin grid, an impulse and a constant.
    const std::string music = musicLikeFile("flac", 1.0);
    ASSERT_FALSE(music.empty());
    const std::vector<float> stereo = decodeWithFfmpeg(music);
    ASSERT_GE(stereo.size(), 2 * (20000 + Spectrum::kSize));
    std::vector<float> fromMusic(Spectrum::kSize), noise(Spectrum::kSize), impulse(Spectrum::kSize, 0.0f),
        constant(Spectrum::kSize, 0.25f);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < Spectrum::kSize; ++i) {
        fromMusic[i] = 0.5f * (stereo[2 * (20000 + i)] + stereo[2 * (20000 + i) + 1]);
        seed = seed * 1664525u + 1013904223u;
        noise[i] = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f;
    }
    impulse[Spectrum::kSize / 2] = 1.0f;
    const struct {
        const char* name;
        std::vector<float> samples;
    } cases[] = {{"music", fromMusic},
                 {"white noise", noise},
                 {"off-grid sine", sine(37.3, 0.8)},
                 {"impulse", impulse},
                 {"constant", constant}};
    Spectrum spectrum;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> out(Spectrum::kBins, -1.0f);
        ASSERT_TRUE(spectrum.magnitudes(c.samples.data(), out.data()));
        const std::vector<double> expected = directMagnitudes(c.samples);
        const double peak = *std::max_element(expected.begin(), expected.end());
        ASSERT_GT(peak, 1e-3);
        for (std::size_t k = 0; k < Spectrum::kBins; ++k)
            ASSERT_NEAR(out[k], expected[k], 2e-6 * peak + 1e-7) << "bin " << k;
    }
    // The transform is FFmpeg's, reached through the module; FFTW is no
    // part of the program.
    EXPECT_TRUE(isMapped("libhalyard_ffmpeg"));
    EXPECT_TRUE(isFfmpegMapped());
    EXPECT_FALSE(isMapped("libfftw3"));
}

TEST(SpectrumTest, GetDataAnalysesTheHeardSignalBeforeVolumeAndPan) {
    // A tone right on bin 20; its amplitude is read from the file.
    const double freq = 20.0 * 44100 / 1024;
    const std::string path = scratchPath("bin20.flac");
    ASSERT_TRUE(makeTone(path, 5.0, freq));
    float amplitude = 0;
    for (float x : decodeWithFfmpeg(path)) amplitude = std::max(amplitude, std::fabs(x));
    ASSERT_GT(amplitude, 0.01f);
    setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
    HSTREAM h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_ASYNCFILE);
    ASSERT_NE(h, 0u);
    float bins[512];
    // Not playing yet: silence.
    ASSERT_EQ(BASS_ChannelGetData(h, bins, BASS_DATA_FFT1024), 2048u);
    EXPECT_EQ(bins[20], 0.0f);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    struct Setting {
        float volume, pan;
    };
    for (const auto& s : std::vector<Setting>{{1.0f, 0.0f}, {0.2f, 0.0f}, {1.0f, -1.0f}, {0.0f, 1.0f}}) {
        SCOPED_TRACE(testing::Message() << "volume " << s.volume << " pan " << s.pan);
        BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, s.volume);
        BASS_ChannelSetAttribute(h, BASS_ATTRIB_PAN, s.pan);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(BASS_ChannelGetData(h, bins, BASS_DATA_FFT1024), 2048u);
        EXPECT_NEAR(bins[20], amplitude, 0.03f * amplitude);
        EXPECT_LT(bins[40], 0.01f * amplitude);
        EXPECT_LT(bins[10], 0.01f * amplitude);
    }
    ASSERT_TRUE(BASS_ChannelPause(h));
    ASSERT_EQ(BASS_ChannelGetData(h, bins, BASS_DATA_FFT1024), 2048u);
    EXPECT_EQ(bins[20], 0.0f);
    EXPECT_TRUE(BASS_Free());
}

}  // namespace
