// The reduction of one spectrum to the analyzer's eight band levels.
#pragma once

#include "spectrum/QMSpectrumBands.h"

// The eight band levels (2 .. 25) of 512 FFT magnitudes of a playing
// channel: element k is the magnitude at k * rate / 1024. Element 0 and the
// elements above 430 are not used. Negative, NaN or infinite magnitudes give
// bounded levels.
QMSpectrumBands reduceSpectrum(const float* magnitudes512);
