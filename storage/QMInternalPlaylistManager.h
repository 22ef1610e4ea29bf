// The remembered playlist files, as (path, name) items, kept in
// playlists.json.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class QMInternalPlaylistManager {
public:
    // Replaces items with the contents of the store file.
    void load();
    // Writes items to the store file (a temporary file renamed over it).
    // false when it could not be written.
    bool save();
    std::int64_t count() const;
    // A copy of the item at `index` (0 .. count() - 1): path, then name.
    std::pair<std::string, std::string> itemAt(std::int64_t index) const;
    // Index of the first item named `name`, or -1.
    std::int64_t indexOfName(const std::string& name) const;
    // Registers `path` under `name` unless the path is registered already
    // or the name is empty, and makes it the current item.
    void addPlaylistFile(const std::string& name, const std::string& path);

    std::vector<std::pair<std::string, std::string>> items;
    std::int32_t currentIndex = -1;
    std::string storagePath;
};
