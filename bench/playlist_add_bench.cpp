// Adding 2,000 real tagged files to a playlist (MP3 with ID3v2, FLAC with
// Vorbis comments; every entry's tags and length read) against bare TagLib
// reading the same files one after another on one thread (FileRef with
// audio properties, average read style, the tag's three texts and the
// length); and the heap memory an entry without cover art takes.
//
// Why the comparison is fair: both sides read the same 2,000 files in the
// same process with a warm page cache (one warm-up of each first), timed the
// same way, as the wall time of the whole call. Our side does all of the
// reference's work and more (the nesting scan, building and appending the
// entries) on the cores this process may run on; the reference is the cost
// of reading the tags one file after another, as the player did before.
// Each round times both, in turn first; the figure is the median of the
// rounds' ratios. Run it under taskset -c 0,1 for the figure on 2 cores.
// The last line is that ratio (target: 0.3 or less on 8 or more cores, 0.6
// or less on 2).
#include <malloc.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/QMPlaylist.h"
#include "core/QMTagReader.h"
#include "tests/support/fixtures.h"

namespace {

using namespace halyard::test;
using halyard::bench::cpuSeconds;
using halyard::bench::median;
using halyard::bench::wallSeconds;

constexpr int kFiles = 2000;
constexpr int kRounds = 11;

// Full paths of the tagged files.
std::vector<std::string> makeFiles() {
    const std::string folder = scratchPath("playlist_add_bench");
    std::vector<std::string> files = halyard::bench::makeTaggedFiles(folder, kFiles);
    for (std::string& name : files) name = folder + "/" + name;
    return files;
}

std::size_t sink = 0;  // keeps the reference's reads from being optimised away

struct Timing {
    double wall = 0;
    double cpu = 0;
};

Timing timeTagLib(const std::vector<std::string>& files) {
    const double cpu = cpuSeconds();
    const double wall = wallSeconds();
    halyard::bench::readWithTagLib(files, sink);
    return {wallSeconds() - wall, cpuSeconds() - cpu};
}

Timing timeOurs(const std::vector<std::string>& files) {
    const double cpu = cpuSeconds();
    const double wall = wallSeconds();
    QMPlaylist playlist;
    playlist.addEntries(files);
    const Timing t{wallSeconds() - wall, cpuSeconds() - cpu};
    sink += static_cast<std::size_t>(playlist.count());
    if (playlist.count() != kFiles || playlist.entryAt(kFiles - 1).artist.empty()) {
        std::fprintf(stderr, "the files were not added whole\n");
        std::exit(1);
    }
    return t;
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

    std::vector<double> ours, reference, ratios, oursCpu, referenceCpu;
    for (int round = 0; round < kRounds; ++round) {
        Timing a, t;
        if (round % 2 == 0) {
            t = timeTagLib(files);
            a = timeOurs(files);
        } else {
            a = timeOurs(files);
            t = timeTagLib(files);
        }
        ours.push_back(a.wall);
        reference.push_back(t.wall);
        ratios.push_back(a.wall / t.wall);
        oursCpu.push_back(a.cpu);
        referenceCpu.push_back(t.cpu);
    }

    // Heap held by a playlist of the entries (no cover art extracted).
    malloc_trim(0);
    const std::size_t before = mallinfo2().uordblks;
    auto playlist = std::make_unique<QMPlaylist>();
    playlist->addEntries(files);
    const std::size_t after = mallinfo2().uordblks;
    const double perEntry = static_cast<double>(after - before) / kFiles;
    std::size_t sourceBytes = 0;
    for (const std::string& path : files) sourceBytes += path.size();

    std::printf("files: %d (half MP3, half FLAC), %d paired rounds, %u tag-reading threads, checksum %zu\n",
                kFiles, kRounds, QMTagReader::threadsFor(kFiles), sink);
    std::printf("bare TagLib, one by one: %.1f ms wall, %.1f ms CPU (%.1f us a file)\n",
                median(reference) * 1e3, median(referenceCpu) * 1e3, median(reference) * 1e6 / kFiles);
    std::printf("playlist add:            %.1f ms wall, %.1f ms CPU\n", median(ours) * 1e3,
                median(oursCpu) * 1e3);
    std::printf("memory per entry: %.0f bytes (target < 1024; of it %.0f bytes of path text)\n", perEntry,
                static_cast<double>(sourceBytes) / kFiles);
    std::printf("playlist add / bare TagLib one by one, wall time (median of %d paired rounds): %.3f\n",
                kRounds, median(ratios));
    return 0;
}
