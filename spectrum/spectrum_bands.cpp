#include "spectrum/spectrum_bands.h"

#include <cmath>

QMSpectrumBands reduceSpectrum(const float* magnitudes512) {
    QMSpectrumBands levels{};
    // Upper edges: 2 to the power band * 1.25 (1.25 octaves a band), rounded down.
    static constexpr int kUpper[8] = {1, 2, 5, 13, 32, 76, 181, 430};
    int first = 1;  // element 0 is the constant component
    for (int band = 0; band < 8; ++band) {
        const int upper = kUpper[band];
        float peak = 0.0f;
        for (int k = first; k <= upper; ++k) {
            if (magnitudes512[k] > peak) peak = magnitudes512[k];  // NaN never wins
        }
        first = upper + 1;
        // Clamped while still a double, so that an infinite peak stays defined.
        double raw = std::sqrt(static_cast<double>(peak)) * 3.0 * 24.0 + -4.0;
        if (raw > 24.0) raw = 24.0;
        int y = static_cast<int>(raw);
        if (y <= 0) y = 1;
        levels[static_cast<std::size_t>(band)] = y + 1;
    }
    return levels;
}
