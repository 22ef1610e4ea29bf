#include "storage/QMInternalPlaylistManager.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "storage/FileLock.h"
#include "storage/file_io.h"
#include "storage/json_document.h"
#include "log/log.h"

namespace {

using halyard::storage::JsonScalar;

enum ItemKey { kSource, kName };
constexpr std::array<std::string_view, 2> kItemKeys = {"source", "name"};

class ItemSink final : public halyard::storage::JsonEntriesSink {
public:
    explicit ItemSink(std::vector<QMInternalPlaylistManager::Item>& out) : out_(out) {}

    bool element(bool isObject, std::vector<JsonScalar>& fields) override {
        if (!isObject || !fields[kSource].isString() || !fields[kName].isString()) {
            refused = true;
            return false;
        }
        out_.emplace_back(std::move(fields[kSource].text),
                          QMInternalPlaylistManager::boundedName(std::move(fields[kName].text)));
        return true;
    }

    bool refused = false;

private:
    std::vector<QMInternalPlaylistManager::Item>& out_;
};

}  // namespace

bool QMInternalPlaylistManager::parse(std::string_view text, std::vector<Item>& out) {
    out.clear();
    ItemSink sink(out);
    const halyard::storage::JsonEntriesDocument doc =
        halyard::storage::readJsonEntriesDocument(text, {}, kItemKeys, sink);
    return doc.parsedWhole && doc.entriesIsArray && doc.entriesClosed && !sink.refused;
}

std::string QMInternalPlaylistManager::compose(const std::vector<Item>& list, bool* ok) {
    halyard::storage::JsonTextWriter w;
    w.startObject();
    w.key("entries");
    w.startArray();
    for (const Item& item : list) {
        w.startObject();
        w.key("source");
        w.string(item.first);
        w.key("name");
        w.string(item.second);
        w.endObject();
    }
    w.endArray();
    w.endObject();
    if (ok != nullptr) *ok = w.ok();
    return std::string(w.text());
}

std::string QMInternalPlaylistManager::boundedName(std::string name) {
    if (name.size() <= kMaxNameBytes) return name;
    std::size_t keep = kMaxNameBytes;
    // Back up over continuation bytes to the start of the cut character.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xc0) == 0x80) --keep;
    name.resize(keep);
    return name;
}

std::vector<QMInternalPlaylistManager::Item> QMInternalPlaylistManager::merge(const std::vector<Item>& base,
                                                                              const std::vector<Item>& local,
                                                                              const std::vector<Item>& theirs) {
    std::unordered_map<std::string_view, std::string_view> before;
    before.reserve(base.size());
    for (const Item& item : base) before.emplace(item.first, item.second);
    std::unordered_map<std::string_view, std::string_view> now;
    now.reserve(local.size());
    for (const Item& item : local) now.emplace(item.first, item.second);
    // Changed here: new since the base, or given another name.
    auto changedHere = [&before](std::string_view path, std::string_view name) {
        const auto it = before.find(path);
        return it == before.end() || it->second != name;
    };

    std::vector<Item> out;
    out.reserve(theirs.size() + local.size());
    std::unordered_set<std::string_view> taken;
    taken.reserve(theirs.size() + local.size());
    for (const Item& item : theirs) {
        const auto here = now.find(item.first);
        const bool removedHere = here == now.end() && before.count(item.first) != 0;
        if (removedHere || taken.count(item.first) != 0) continue;
        const bool renamedHere = here != now.end() && changedHere(item.first, here->second);
        out.emplace_back(item.first, renamedHere ? std::string(here->second) : item.second);
        taken.insert(out.back().first);
    }
    for (const Item& item : local) {
        if (taken.count(item.first) != 0 || !changedHere(item.first, item.second)) continue;
        out.push_back(item);
        taken.insert(out.back().first);
    }
    return out;
}

QMInternalPlaylistManager::Contents QMInternalPlaylistManager::read(const std::string& path) {
    Contents contents;
    std::string text;
    switch (halyard::storage::readWholeFile(path, text)) {
        case halyard::storage::ReadResult::missing:
            break;
        case halyard::storage::ReadResult::unreadable:
            contents.damaged = true;
            break;
        case halyard::storage::ReadResult::ok:
            // Of a malformed file, what came before its fault.
            contents.damaged = !parse(text, contents.items) && !text.empty();
            break;
    }
    if (contents.damaged)
        HALYARD_LOG(Warning, Storage, "the store of playlists %s is damaged: %zu playlists read, the file is kept aside "
                    "at the next save", path.c_str(), contents.items.size());
    contents.copy = contents.items;
    return contents;
}

void QMInternalPlaylistManager::replaceItems(std::vector<Item> next) {
    const bool hadCurrent = currentIndex >= 0 && static_cast<std::size_t>(currentIndex) < items.size();
    const std::string current = hadCurrent ? items[static_cast<std::size_t>(currentIndex)].first : std::string();
    items = std::move(next);
    ++revision_;
    if (!hadCurrent) return;
    const std::int64_t found = indexOfPath(current);
    currentIndex = found > std::numeric_limits<std::int32_t>::max() ? -1 : static_cast<std::int32_t>(found);
}

QMInternalPlaylistManager::FileIdentity QMInternalPlaylistManager::identityOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

void QMInternalPlaylistManager::load() {
    ++generation_;
    ++revision_;
    // Taken before the read: a file replaced in between is read again by
    // the next save, never taken for unchanged.
    baseFile_ = identityOf(storagePath);
    Contents contents = read(storagePath);
    if (contents.damaged) baseFile_ = {};  // the next save reads it, and keeps it aside
    items = std::move(contents.items);
    base_ = std::move(contents.copy);
}

bool QMInternalPlaylistManager::adoptContents(Contents contents, std::uint64_t generation) {
    if (generation != generation_) return false;
    ++generation_;
    baseFile_ = {};  // not known which file was read: the next save reads it
    if (items == base_) {
        // Nothing changed here meanwhile (the usual case at start): what
        // was read is the list, without a merge of a long list.
        base_ = std::move(contents.copy);
        replaceItems(std::move(contents.items));
    } else {
        replaceItems(merge(base_, items, contents.items));
        base_ = std::move(contents.items);
    }
    return true;
}

bool QMInternalPlaylistManager::save(std::string* reason) {
    auto fail = [reason](std::string why) {
        if (reason != nullptr) *reason = std::move(why);
        return false;
    };
    // No lock file is made for a store without a file (beside nothing).
    if (storagePath.empty()) return fail("No file name was given");
    // Between reading the file and renaming the new one over it no other
    // process of ours writes it.
    const halyard::storage::FileLock lock(storagePath + ".lock");
    if (!lock.locked()) return fail(lock.reason());

    std::vector<Item> theirs;
    std::string text;
    bool damaged = false;
    const FileIdentity file = identityOf(storagePath);
    const bool unchanged = file.inode != 0 && file == baseFile_;
    switch (unchanged ? halyard::storage::ReadResult::ok : halyard::storage::readWholeFile(storagePath, text)) {
        case halyard::storage::ReadResult::missing:
            break;  // a first run: this save creates the file
        case halyard::storage::ReadResult::unreadable:
            damaged = true;
            break;
        case halyard::storage::ReadResult::ok:
            // An empty file holds nothing worth keeping.
            if (!unchanged) damaged = !parse(text, theirs) && !text.empty();
            break;
    }
    // Unchanged since this store last read or wrote it: its changes applied
    // to the file are its items themselves.
    std::vector<Item> merged = unchanged ? items : merge(base_, items, theirs);
    bool ok = false;
    const std::string out = compose(merged, &ok);
    if (!ok) return fail("A name or path is too long to be written");
    // What could not be read stays on the disk under another name before
    // the new list replaces it.
    if (damaged && !halyard::storage::keepAside(storagePath)) {
        return fail("The damaged store file could not be kept aside: " + halyard::storage::errnoText(errno));
    }
    if (!halyard::storage::replaceFileAtomically(storagePath, out, reason)) return false;
    ++generation_;
    base_ = merged;
    baseFile_ = identityOf(storagePath);  // still under the lock: the file just written
    replaceItems(std::move(merged));
    return true;
}

std::int64_t QMInternalPlaylistManager::count() const {
    return static_cast<std::int64_t>(items.size());
}

std::pair<std::string, std::string> QMInternalPlaylistManager::itemAt(std::int64_t index) const {
    return items.at(static_cast<std::size_t>(index));
}

std::int64_t QMInternalPlaylistManager::indexOfName(const std::string& name) const {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].second == name) return static_cast<std::int64_t>(i);
    }
    return -1;
}

std::int64_t QMInternalPlaylistManager::indexOfPath(const std::string& path) const {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].first == path) return static_cast<std::int64_t>(i);
    }
    return -1;
}

void QMInternalPlaylistManager::addPlaylistFile(const std::string& name, const std::string& path) {
    if (name.empty()) return;
    ++revision_;
    std::int64_t index = indexOfPath(path);
    if (index >= 0) {
        items[static_cast<std::size_t>(index)].second = boundedName(name);
    } else {
        items.emplace_back(path, boundedName(name));
        index = count() - 1;
    }
    currentIndex = index > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                                    : static_cast<std::int32_t>(index);
}
