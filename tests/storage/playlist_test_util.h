// Playlists described as text, for comparing them in tables.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/QMPlaylist.h"

namespace halyard::test {

// One line per entry: "source|title|artist|album|infoLine|length", with a
// leading "*" for an active entry; the length as %.12g.
inline std::vector<std::string> describeEntries(const QMPlaylist& playlist) {
    std::vector<std::string> out;
    for (const auto& e : playlist.entries) {
        char length[32];
        std::snprintf(length, sizeof length, "%.12g", e->length);
        out.push_back((e->active ? "*" : "") + e->source + "|" + e->title + "|" + e->artist + "|" +
                      e->album + "|" + e->infoLine + "|" + length);
    }
    return out;
}

// Names parameterised cases after their `name` (or `title`) field.
struct ParamName {
    template <class T>
    std::string operator()(const ::testing::TestParamInfo<T>& p) const {
        return p.param.name;
    }
};
struct ParamTitle {
    template <class T>
    std::string operator()(const ::testing::TestParamInfo<T>& p) const {
        return p.param.title;
    }
};

}  // namespace halyard::test
