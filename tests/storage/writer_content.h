// The two versions of a playlist and of a store list that the writer helper
// (storage_writer.cpp) saves in turn, and that the tests compare the files
// with. Both sides build them from the same arguments.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/QMPlaylist.h"

namespace halyard::test {

inline std::unique_ptr<QMPlaylist> writerPlaylist(char version, int entries) {
    auto playlist = std::make_unique<QMPlaylist>();
    playlist->name = std::string("Version ") + version;
    for (int i = 0; i < entries; ++i) {
        auto e = std::make_unique<QMPlaylistEntry>();
        e->source = "/music/" + std::string(1, version) + "/track " + std::to_string(i) + ".flac";
        e->title = "Title \"" + std::to_string(i) + "\" " + version;
        e->artist = "Artist";
        e->album = std::string("Album ") + version;
        e->length = 100.0 + i;
        playlist->addEntry(std::move(e));
    }
    return playlist;
}

inline std::vector<std::pair<std::string, std::string>> writerItems(char version, int items) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < items; ++i) {
        out.emplace_back("/lists/" + std::string(1, version) + "/list " + std::to_string(i) + ".qm3",
                         "List " + std::to_string(i) + " " + version);
    }
    return out;
}

}  // namespace halyard::test
