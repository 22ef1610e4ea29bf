// The reduction of 512 magnitudes to eight band levels.
#include "spectrum/spectrum_bands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// The elements of each band, lowest band first.
constexpr int kFirst[8] = {1, 2, 3, 6, 14, 33, 77, 182};
constexpr int kLast[8] = {1, 2, 5, 13, 32, 76, 181, 430};

QMSpectrumBands all(std::int32_t v) {
    QMSpectrumBands b;
    b.fill(v);
    return b;
}

struct PeakCase {
    float peak;
    std::int32_t level;
};

class SpectrumPeak : public ::testing::TestWithParam<PeakCase> {};

// One peak placed in every element of every band in turn: that band alone
// shows its level, the others show silence.
TEST_P(SpectrumPeak, ALonePeakSetsTheLevelOfItsOwnBand) {
    for (int band = 0; band < 8; ++band) {
        for (int k : {kFirst[band], (kFirst[band] + kLast[band]) / 2, kLast[band]}) {
            std::vector<float> magnitudes(512, 0.0f);
            magnitudes[static_cast<std::size_t>(k)] = GetParam().peak;
            QMSpectrumBands expected = all(2);
            expected[static_cast<std::size_t>(band)] = GetParam().level;
            EXPECT_EQ(reduceSpectrum(magnitudes.data()), expected) << "band " << band << " element " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SpectrumPeak,
                         ::testing::Values(PeakCase{1.0f, 25},   // raw 68, clamped
                                           PeakCase{0.01f, 4},   // raw 3.2
                                           PeakCase{0.04f, 11},  // raw 10.4
                                           PeakCase{0.25f, 25},  // raw 32, clamped
                                           PeakCase{0.006f, 2},  // below 1/144
                                           PeakCase{0.16f, 25},  // above (28/72)^2
                                           PeakCase{0.1f, 19},   // raw 18.77
                                           PeakCase{0.0f, 2}));

TEST(ReduceSpectrum, SilenceGivesTwoEverywhere) {
    const std::vector<float> silence(512, 0.0f);
    EXPECT_EQ(reduceSpectrum(silence.data()), all(2));
}

TEST(ReduceSpectrum, ElementZeroAndElementsAbove430AreNotUsed) {
    std::vector<float> magnitudes(512, 0.0f);
    magnitudes[0] = 1.0f;  // the constant component
    for (std::size_t k = 431; k < 512; ++k) magnitudes[k] = 1.0f;
    EXPECT_EQ(reduceSpectrum(magnitudes.data()), all(2));
}

TEST(ReduceSpectrum, EachBandTakesItsLargestElement) {
    std::vector<float> magnitudes(512, 0.0f);
    magnitudes[6] = 0.01f;  // band 3: 0.01 and 0.04 -> the larger
    magnitudes[13] = 0.04f;
    magnitudes[14] = 0.01f;  // band 4
    EXPECT_EQ(reduceSpectrum(magnitudes.data()), (QMSpectrumBands{2, 2, 2, 11, 4, 2, 2, 2}));
}

TEST(ReduceSpectrum, InvalidMagnitudesGiveBoundedLevels) {
    std::vector<float> magnitudes(512, 0.0f);
    magnitudes[1] = std::numeric_limits<float>::infinity();
    magnitudes[2] = std::numeric_limits<float>::quiet_NaN();
    magnitudes[3] = -5.0f;
    magnitudes[20] = std::numeric_limits<float>::max();
    EXPECT_EQ(reduceSpectrum(magnitudes.data()), (QMSpectrumBands{25, 2, 2, 2, 25, 2, 2, 2}));
}

}  // namespace
