// What the playlist benchmarks share: the clocks, a folder of tagged files
// to read, the reference they are measured against (bare TagLib reading the
// same files one after another), and the median of paired rounds.
#pragma once

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

namespace halyard::bench {

inline double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// `count` files of a second in `folder` (made if need be), half MP3
// (ID3v2), half FLAC (Vorbis comment), each with its own texts. Their names
// within the folder; empty when one could not be made.
inline std::vector<std::string> makeTaggedFiles(const std::string& folder, int count) {
    std::filesystem::create_directories(folder);
    const std::string mp3 = folder + "/seed.mp3";
    const std::string flac = folder + "/seed.flac";
    if (!test::makeTone(mp3, 1.0) || !test::makeTone(flac, 1.0)) return {};
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        const bool isMp3 = i % 2 == 0;
        const std::string name = "Artist " + std::to_string(i % 37) + " - Track " + std::to_string(i) +
                                 (isMp3 ? ".mp3" : ".flac");
        std::filesystem::copy_file(isMp3 ? mp3 : flac, folder + "/" + name,
                                   std::filesystem::copy_options::overwrite_existing);
        if (!test::tagFile(folder + "/" + name, "Track number " + std::to_string(i),
                           "Artist " + std::to_string(i % 37), "Album " + std::to_string(i % 11))) {
            return {};
        }
        names.push_back(name);
    }
    return names;
}

// Reads `paths` with TagLib as a playlist entry does (FileRef with audio
// properties, average read style, the tag's three texts and the length), one
// after another on this thread. What it read goes into `sink`, so that it is
// not optimised away.
inline void readWithTagLib(const std::vector<std::string>& paths, std::size_t& sink) {
    for (const std::string& path : paths) {
        TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Average);
        if (const TagLib::Tag* tag = ref.tag()) {
            sink += tag->title().to8Bit(true).size() + tag->artist().to8Bit(true).size() +
                    tag->album().to8Bit(true).size();
        }
        if (const TagLib::AudioProperties* p = ref.audioProperties()) {
            sink += static_cast<std::size_t>(p->lengthInSeconds());
        }
    }
}

// Wall seconds of readWithTagLib.
inline double timeTagLib(const std::vector<std::string>& paths, std::size_t& sink) {
    const double start = wallSeconds();
    readWithTagLib(paths, sink);
    return wallSeconds() - start;
}

}  // namespace halyard::bench
