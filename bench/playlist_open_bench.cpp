// Opening playlist files of 10,000 entries of real tagged files (the native
// format and M3U, every entry's tags and length read) against bare TagLib
// reading the same files (FileRef with audio properties, average read
// style, the tag's three texts and the length), in the same run; and saving
// the 10,000 entries in the native format (temporary file, fsync, rename).
// The last line is the ratio of opening to TagLib's CPU time, the median
// over paired rounds, the worse of the two formats (target <= 1.1).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "storage/QMPlaylistFileM3U.h"
#include "storage/QMPlaylistFileQM3.h"
#include "tests/support/fixtures.h"

namespace {

using namespace halyard::test;

constexpr int kFiles = 300;
constexpr int kEntries = 10000;
constexpr int kRounds = 9;

using halyard::bench::cpuSeconds;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::size_t sink = 0;  // keeps the reference's reads from being optimised away

double timeTagLib(const std::vector<std::string>& paths) { return halyard::bench::timeTagLib(paths, sink); }

template <class Format>
double timeOpen(const std::string& path, std::unique_ptr<QMPlaylist>* keep = nullptr) {
    const double start = cpuSeconds();
    std::unique_ptr<QMPlaylist> playlist = Format().load(path);
    const double seconds = cpuSeconds() - start;
    sink += static_cast<std::size_t>(playlist->count());
    if (playlist->count() != kEntries || playlist->entryAt(kEntries - 1).artist.empty()) {
        std::fprintf(stderr, "%s did not load whole\n", path.c_str());
        std::exit(1);
    }
    if (keep != nullptr) *keep = std::move(playlist);
    return seconds;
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

    // What the readers cost beside the tags: the same files read with every
    // source in a folder that does not exist.
    std::vector<double> withoutTags;
    for (int round = 0; round < kRounds; ++round) {
        const double start = cpuSeconds();
        sink += static_cast<std::size_t>(QMPlaylistFileQM3::parse(native, "/nonexistent/")->count());
        withoutTags.push_back(cpuSeconds() - start);
    }

    std::vector<double> taglib, qm3, m3uTimes, qm3Ratio, m3uRatio, save, compose;
    const std::string savePath = folder + "/saved.qm3";
    for (int round = 0; round < kRounds; ++round) {
        const double t = timeTagLib(paths);
        const double a = timeOpen<QMPlaylistFileQM3>(nativePath);
        const double b = timeOpen<QMPlaylistFileM3U>(m3uPath);
        taglib.push_back(t);
        qm3.push_back(a);
        m3uTimes.push_back(b);
        qm3Ratio.push_back(a / t);
        m3uRatio.push_back(b / t);

        const auto composeBegin = std::chrono::steady_clock::now();
        sink += QMPlaylistFileQM3::compose(*loaded).size();
        compose.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - composeBegin).count());

        const auto begin = std::chrono::steady_clock::now();
        const bool saved = QMPlaylistFileQM3().save(*loaded, savePath);
        save.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        if (!saved) {
            std::fprintf(stderr, "save failed\n");
            return 1;
        }
    }

    std::printf("%d entries over %d tagged files, %d paired rounds, CPU time medians:\n", kEntries,
                kFiles, kRounds);
    std::printf("  bare TagLib            %8.1f ms\n", median(taglib) * 1e3);
    std::printf("  open native (qm3)      %8.1f ms   ratio %.3f\n", median(qm3) * 1e3, median(qm3Ratio));
    std::printf("  open M3U               %8.1f ms   ratio %.3f\n", median(m3uTimes) * 1e3,
                median(m3uRatio));
    std::printf("  native without tags    %8.1f ms   (the reader's own work)\n", median(withoutTags) * 1e3);
    std::printf("save of %d entries (%zu bytes, wall time incl. fsync and rename): median %.2f ms, "
                "worst %.2f ms (target < 20 ms)\n",
                kEntries, std::filesystem::file_size(savePath), median(save) * 1e3,
                *std::max_element(save.begin(), save.end()) * 1e3);
    std::printf("  of which composing the text in memory: median %.2f ms\n", median(compose) * 1e3);
    std::printf("playlist open / bare TagLib, worse of native and M3U: %.3f (target <= 1.1)\n",
                std::max(median(qm3Ratio), median(m3uRatio)));
    return sink == 0 ? 1 : 0;
}
