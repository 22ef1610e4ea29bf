// Eight band levels of the analyzer, lowest band first: the height of each
// bar in points, 1 while not playing, 2 to 25 while playing.
#pragma once

#include <array>
#include <cstdint>

using QMSpectrumBands = std::array<std::int32_t, 8>;
