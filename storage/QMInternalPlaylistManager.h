// The remembered playlist files, as (path, name) items, kept in
// playlists.json: {"entries":[{"source":path,"name":name},...]} on one line.
// One item per file: registering a file again gives it its playlist's name
// of now. Several processes may keep one store: each save merges this
// process's changes into what is on the disk, under an advisory lock on
// storagePath + ".lock", so that what another process added, renamed or
// removed meanwhile stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QMInternalPlaylistManager {
public:
    using Item = std::pair<std::string, std::string>;  // path, name

    // The longest name kept, in bytes; a longer one is cut at a UTF-8
    // character boundary (a name of megabytes would be shaped and written
    // at every start).
    static constexpr std::size_t kMaxNameBytes = 1024;

    // What a read of the store file gave (read()).
    struct Contents {
        std::vector<Item> items;
        // A second copy of the items, made by the reading thread, which
        // becomes the store's record of the file (copying a long list on
        // the main thread would hold it up).
        std::vector<Item> copy;
        // The file is malformed or unreadable (the next save keeps it aside).
        bool damaged = false;
    };

    // Replaces items with the contents of the store file. Of a malformed
    // file the items before the first bad element are kept, and the file
    // itself is kept aside (as storagePath + ".malformed", or with a
    // number after that) before the next save replaces it.
    void load();
    // The store file at `path` read and parsed, names cut to kMaxNameBytes.
    // Touches no store: any thread may read (the window reads the store on
    // its loader's thread and adopts it on the main thread).
    static Contents read(const std::string& path);
    // Takes what read() gave from the file as it was when generation() was
    // `generation`: the items become those read, with this store's changes
    // since its last load or save made on top of them. Dropped (false) when
    // the store was loaded or saved after `generation` (it knows a newer
    // state of the file then).
    bool adoptContents(Contents contents, std::uint64_t generation);
    // Counts the loads and saves (and adoptions) of this store.
    std::uint64_t generation() const { return generation_; }
    // Changes whenever a member function changes items (a view of the list
    // reads it again then).
    std::uint64_t revision() const { return revision_; }

    // Writes items to the store file (a temporary file renamed over it),
    // merged with the file as it is on the disk: the items added, renamed
    // or removed here since the last load or save are applied to the
    // file's items; the rest comes from the file. Afterwards items are
    // what was written, and currentIndex names the same file as before.
    // false, with why in `reason` when given, when the lock could not be
    // taken, the file could not be written or a malformed file could not
    // be kept aside (it is then left in place); items are then unchanged.
    bool save(std::string* reason = nullptr);
    std::int64_t count() const;
    // A copy of the item at `index` (0 .. count() - 1): path, then name.
    std::pair<std::string, std::string> itemAt(std::int64_t index) const;
    // Index of the first item named `name`, or -1.
    std::int64_t indexOfName(const std::string& name) const;
    // Index of the item of the file at `path` (compared byte for byte), or -1.
    std::int64_t indexOfPath(const std::string& path) const;
    // Registers `path` under `name` (cut to kMaxNameBytes) and makes it the
    // current item; a path registered already takes the new name in its
    // place. An empty name registers nothing.
    void addPlaylistFile(const std::string& name, const std::string& path);

    // The items of a store file's text; false when it is malformed (the
    // items before the first bad element are in `out` all the same).
    static bool parse(std::string_view text, std::vector<Item>& out);
    // The text of a store file holding `items`; false in *ok when some value
    // could not be written.
    static std::string compose(const std::vector<Item>& items, bool* ok = nullptr);
    // `theirs` (the file as another process left it) with the changes that
    // turned `base` into `local` applied: items of `base` missing from
    // `local` removed, names changed in `local` taken, items new in
    // `local` appended in their order. Items are told apart by their path.
    static std::vector<Item> merge(const std::vector<Item>& base, const std::vector<Item>& local,
                                   const std::vector<Item>& theirs);
    // `name` cut to at most kMaxNameBytes, never inside a UTF-8 sequence.
    static std::string boundedName(std::string name);

    std::vector<std::pair<std::string, std::string>> items;
    std::int32_t currentIndex = -1;
    std::string storagePath;

private:
    void replaceItems(std::vector<Item> next);

    // The items as the file held them at the last load or save: what
    // this store's own changes are measured from.
    std::vector<Item> base_;
    // Which file base_ came from (device, inode, size, change time; all 0
    // for none): a save finds it unchanged without reading it, as every
    // writer replaces the file by a rename.
    struct FileIdentity {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t changed = 0;  // nanoseconds
        bool operator==(const FileIdentity&) const = default;
    };
    static FileIdentity identityOf(const std::string& path);
    FileIdentity baseFile_;
    std::uint64_t generation_ = 0;
    std::uint64_t revision_ = 0;
};
