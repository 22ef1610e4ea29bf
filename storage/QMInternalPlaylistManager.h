// The remembered playlist files, as (path, name) items, kept in
// playlists.json: {"entries":[{"source":path,"name":name},...]} on one line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QMInternalPlaylistManager {
public:
    using Item = std::pair<std::string, std::string>;  // path, name

    // Replaces items with the contents of the store file. Of a malformed
    // file the items before the first bad element are kept, and the file
    // itself is kept aside (as storagePath + ".malformed", or with a
    // number after that) before the next save replaces it.
    void load();
    // Writes items to the store file (a temporary file renamed over it).
    // false when it could not be written, or when a malformed file could
    // not be kept aside (it is then left in place).
    bool save();
    std::int64_t count() const;
    // A copy of the item at `index` (0 .. count() - 1): path, then name.
    std::pair<std::string, std::string> itemAt(std::int64_t index) const;
    // Index of the first item named `name`, or -1.
    std::int64_t indexOfName(const std::string& name) const;
    // Registers `path` under `name` unless the path is registered already
    // or the name is empty, and makes it the current item.
    void addPlaylistFile(const std::string& name, const std::string& path);

    // The items of a store file's text; false when it is malformed (the
    // items before the first bad element are in `out` all the same).
    static bool parse(std::string_view text, std::vector<Item>& out);
    // The text of a store file holding `items`; false in *ok when some value
    // could not be written.
    static std::string compose(const std::vector<Item>& items, bool* ok = nullptr);

    std::vector<std::pair<std::string, std::string>> items;
    std::int32_t currentIndex = -1;
    std::string storagePath;

private:
    // The store file that load found malformed (or could not read), to be
    // kept aside before the first save replaces it; empty when none.
    std::string keepAsidePath_;
};
