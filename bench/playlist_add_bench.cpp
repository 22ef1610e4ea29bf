// Adding tagged files to a playlist (tags and length read) against bare
// TagLib reading of the same files (FileRef with audio properties, the tag's
// three texts and the length), in the same run; and the heap memory an
// entry without cover art takes. The last line is the ratio of ours to
// TagLib's CPU time, the median over paired rounds (target <= 1.1).
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/QMPlaylist.h"
#include "tests/support/fixtures.h"

namespace {

using namespace halyard::test;

constexpr int kFiles = 2000;
constexpr int kRounds = 11;

using halyard::bench::cpuSeconds;

// Full paths of the tagged files.
std::vector<std::string> makeFiles() {
    const std::string folder = scratchPath("playlist_add_bench");
    std::vector<std::string> files = halyard::bench::makeTaggedFiles(folder, kFiles);
    for (std::string& name : files) name = folder + "/" + name;
    return files;
}

std::size_t sink = 0;  // keeps the reference's reads from being optimised away

double timeTagLib(const std::vector<std::string>& files) { return halyard::bench::timeTagLib(files, sink); }

double timeOurs(const std::vector<std::string>& files) {
    const double start = cpuSeconds();
    QMPlaylist playlist;
    for (const std::string& path : files) playlist.addEntry(path);
    sink += static_cast<std::size_t>(playlist.count());
    return cpuSeconds() - start;
}

}  // namespace

int main() {
    const std::vector<std::string> files = makeFiles();
    if (files.size() != static_cast<std::size_t>(kFiles)) {
        std::fprintf(stderr, "could not make the files\n");
        return 1;
    }
    // Warm the page cache and TagLib's first-use costs for both sides.
    timeTagLib(files);
    timeOurs(files);

    // Interleaved rounds, each side first in turn; the best of each side is
    // the least disturbed by the rest of the machine.
    std::vector<double> ours, reference;
    for (int round = 0; round < kRounds; ++round) {
        if (round % 2 == 0) {
            reference.push_back(timeTagLib(files));
            ours.push_back(timeOurs(files));
        } else {
            ours.push_back(timeOurs(files));
            reference.push_back(timeTagLib(files));
        }
    }
    const double bestOurs = *std::min_element(ours.begin(), ours.end());
    const double bestReference = *std::min_element(reference.begin(), reference.end());
    // The ratio of each round's pair, whose two halves ran side by side;
    // their median resists a disturbed round better than the bests do.
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) ratios.push_back(ours[round] / reference[round]);
    std::nth_element(ratios.begin(), ratios.begin() + kRounds / 2, ratios.end());
    const double medianRatio = ratios[kRounds / 2];

    // Heap held by a playlist of the entries (no cover art extracted).
    malloc_trim(0);
    const std::size_t before = mallinfo2().uordblks;
    auto playlist = std::make_unique<QMPlaylist>();
    for (const std::string& path : files) playlist->addEntry(path);
    const std::size_t after = mallinfo2().uordblks;
    const double perEntry = static_cast<double>(after - before) / kFiles;
    std::size_t sourceBytes = 0;
    for (const std::string& path : files) sourceBytes += path.size();

    std::printf("files: %d (half MP3, half FLAC), rounds: %d, checksum %zu\n", kFiles, kRounds, sink);
    std::printf("taglib read: %.1f ms (%.1f us a file)\n", bestReference * 1e3, bestReference * 1e6 / kFiles);
    std::printf("playlist add: %.1f ms (%.1f us a file)\n", bestOurs * 1e3, bestOurs * 1e6 / kFiles);
    std::printf("memory per entry: %.0f bytes (target < 1024; of it %.0f bytes of path text)\n", perEntry,
                static_cast<double>(sourceBytes) / kFiles);
    std::printf("best-of ratio: %.3f\n", bestOurs / bestReference);
    std::printf("playlist add / taglib read ratio (median of %d paired rounds): %.3f\n", kRounds,
                medianRatio);
    return 0;
}
