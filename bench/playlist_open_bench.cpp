// Opening playlist files of 10,000 entries over 300 real tagged files (MP3
// with ID3v2, FLAC with Vorbis comments), in the native format and in M3U,
// every entry's tags and length read, against bare TagLib reading the same
// 10,000 paths one after another on one thread (FileRef with audio
// properties, average read style, the tag's three texts and the length).
//
// Why the comparison is fair: both sides read the same files for the same
// entries in the same process, both with a warm page cache (one warm-up of
// each first), and both are timed the same way, as the wall time of the
// whole call. Our side does all of the reference's work and more (reading
// and parsing the playlist file, the nesting scan, building the entries), on
// the cores this process may run on; the reference is what reading the tags
// costs when it is done one file after another, as the player did before.
// Each round times both, in turn first, and the figure is the median of the
// rounds' ratios (noise on a shared machine moves single rounds, not the
// median). Run it under taskset -c 0,1 for the figure on 2 cores.
//
// Also: the CPU time of both (what the cores spend in all), that the loaded
// entries equal entries read one by one, and saving the 10,000 entries in
// the native format (temporary file, fsync, rename). The last line is the
// ratio of opening to the reference in wall time, the worse of the two
// formats (target: 0.3 or less on 8 or more cores, 0.6 or less on 2).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/QMPlaylistEntry.h"
#include "core/QMTagReader.h"
#include "storage/QMPlaylistFileM3U.h"
#include "storage/QMPlaylistFileQM3.h"
#include "tests/support/fixtures.h"

namespace {

using namespace halyard::test;
using halyard::bench::cpuSeconds;
using halyard::bench::median;
using halyard::bench::wallSeconds;

constexpr int kFiles = 300;
constexpr int kEntries = 10000;
constexpr int kRounds = 9;

std::size_t sink = 0;  // keeps the reference's reads from being optimised away

struct Timing {
    double wall = 0;
    double cpu = 0;
};

template <class Work>
Timing timed(Work&& work) {
    const double cpu = cpuSeconds();
    const double wall = wallSeconds();
    work();
    return {wallSeconds() - wall, cpuSeconds() - cpu};
}

Timing timeTagLib(const std::vector<std::string>& paths) {
    return timed([&] { halyard::bench::readWithTagLib(paths, sink); });
}

template <class Format>
Timing timeOpen(const std::string& path, std::unique_ptr<QMPlaylist>* keep = nullptr) {
    std::unique_ptr<QMPlaylist> playlist;
    const Timing t = timed([&] { playlist = Format().load(path); });
    sink += static_cast<std::size_t>(playlist->count());
    if (playlist->count() != kEntries || playlist->entryAt(kEntries - 1).artist.empty()) {
        std::fprintf(stderr, "%s did not load whole\n", path.c_str());
        std::exit(1);
    }
    if (keep != nullptr) *keep = std::move(playlist);
    return t;
}

// The loaded entries are the entries read one by one (the same tags, the
// same lengths, in the same order).
bool sameAsOneByOne(const QMPlaylist& loaded, const std::vector<std::string>& paths) {
    for (std::size_t i = 0; i < paths.size(); i += 7) {
        const QMPlaylistEntry one(paths[i]);
        const QMPlaylistEntry& e = loaded.entryAt(static_cast<std::int64_t>(i));
        if (e.source != one.source || e.title != one.title || e.infoLine != one.infoLine ||
            e.artist != one.artist || e.album != one.album || e.length != one.length) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main() {
    const std::string folder = scratchPath("playlist_open_bench");
    const std::vector<std::string> files = halyard::bench::makeTaggedFiles(folder, kFiles);
    if (files.empty()) {
        std::fprintf(stderr, "could not make the tagged files (ffmpeg, TagLib)\n");
        return 1;
    }

    // Entries name the files relative to the playlist's folder, in turn.
    std::vector<std::string> paths;
    std::string native = R"({"name":"Bench","entries":[)";
    std::string m3u = "#EXTM3U\n";
    for (int i = 0; i < kEntries; ++i) {
        const std::string& name = files[static_cast<std::size_t>(i) % files.size()];
        paths.push_back(folder + "/" + name);
        native += (i == 0 ? "" : ",") + std::string(R"({"source":")") + name + R"("})";
        m3u += name + "\n";
    }
    native += "]}";
    const std::string nativePath = folder + "/bench.qm3";
    const std::string m3uPath = folder + "/bench.m3u";
    if (!writeFile(nativePath, native) || !writeFile(m3uPath, m3u)) return 1;

    // One warm-up of each, so that every round finds the files cached.
    std::unique_ptr<QMPlaylist> loaded;
    timeTagLib(paths);
    timeOpen<QMPlaylistFileQM3>(nativePath, &loaded);
    timeOpen<QMPlaylistFileM3U>(m3uPath);
    if (!sameAsOneByOne(*loaded, paths)) {
        std::fprintf(stderr, "the loaded entries differ from entries read one by one\n");
        return 1;
    }

    // What the reader costs beside the tags: the same text with every source
    // in a folder that does not exist.
    std::vector<double> withoutTags;
    for (int round = 0; round < kRounds; ++round) {
        withoutTags.push_back(timed([&] {
                                  sink += static_cast<std::size_t>(
                                      QMPlaylistFileQM3::parse(native, "/nonexistent/")->count());
                              }).wall);
    }

    std::vector<double> reference, qm3, m3uTimes, qm3Ratio, m3uRatio, referenceCpu, qm3Cpu, save, compose;
    const std::string savePath = folder + "/saved.qm3";
    for (int round = 0; round < kRounds; ++round) {
        Timing t, a, b;
        if (round % 2 == 0) {
            t = timeTagLib(paths);
            a = timeOpen<QMPlaylistFileQM3>(nativePath);
            b = timeOpen<QMPlaylistFileM3U>(m3uPath);
        } else {
            b = timeOpen<QMPlaylistFileM3U>(m3uPath);
            a = timeOpen<QMPlaylistFileQM3>(nativePath);
            t = timeTagLib(paths);
        }
        reference.push_back(t.wall);
        qm3.push_back(a.wall);
        m3uTimes.push_back(b.wall);
        qm3Ratio.push_back(a.wall / t.wall);
        m3uRatio.push_back(b.wall / t.wall);
        referenceCpu.push_back(t.cpu);
        qm3Cpu.push_back(a.cpu);

        compose.push_back(timed([&] { sink += QMPlaylistFileQM3::compose(*loaded).size(); }).wall);
        bool saved = false;
        save.push_back(timed([&] { saved = QMPlaylistFileQM3().save(*loaded, savePath); }).wall);
        if (!saved) {
            std::fprintf(stderr, "save failed\n");
            return 1;
        }
    }

    std::printf("%d entries over %d tagged files, %d paired rounds, %u tag-reading threads, medians:\n",
                kEntries, kFiles, kRounds, QMTagReader::threadsFor(kEntries));
    std::printf("  bare TagLib, one by one  %8.1f ms wall  %8.1f ms CPU\n", median(reference) * 1e3,
                median(referenceCpu) * 1e3);
    std::printf("  open native (qm3)        %8.1f ms wall  %8.1f ms CPU   wall ratio %.3f\n",
                median(qm3) * 1e3, median(qm3Cpu) * 1e3, median(qm3Ratio));
    std::printf("  open M3U                 %8.1f ms wall                  wall ratio %.3f\n",
                median(m3uTimes) * 1e3, median(m3uRatio));
    std::printf("  native without tags      %8.1f ms wall  (the reader's own work)\n",
                median(withoutTags) * 1e3);
    std::printf(
        "save of %d entries (%zu bytes, wall time incl. fsync and rename): median %.2f ms, "
        "worst %.2f ms (target < 20 ms)\n",
        kEntries, std::filesystem::file_size(savePath), median(save) * 1e3,
        *std::max_element(save.begin(), save.end()) * 1e3);
    std::printf("  of which composing the text in memory: median %.2f ms\n", median(compose) * 1e3);
    std::printf("playlist open / bare TagLib one by one, wall time, worse of native and M3U: %.3f\n",
                std::max(median(qm3Ratio), median(m3uRatio)));
    return sink == 0 ? 1 : 0;
}
