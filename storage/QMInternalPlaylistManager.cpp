#include "storage/QMInternalPlaylistManager.h"

#include <array>
#include <limits>

#include "storage/file_io.h"
#include "storage/json_document.h"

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
        out_.emplace_back(std::move(fields[kSource].text), std::move(fields[kName].text));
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

void QMInternalPlaylistManager::load() {
    items.clear();
    keepAsidePath_.clear();
    std::string text;
    switch (halyard::storage::readWholeFile(storagePath, text)) {
        case halyard::storage::ReadResult::missing:
            return;  // a first run: the first save creates the file
        case halyard::storage::ReadResult::unreadable:
            keepAsidePath_ = storagePath;
            return;
        case halyard::storage::ReadResult::ok:
            break;
    }
    // An empty file holds nothing worth keeping.
    if (!parse(text, items) && !text.empty()) keepAsidePath_ = storagePath;
}

bool QMInternalPlaylistManager::save() {
    bool ok = false;
    const std::string text = compose(items, &ok);
    if (!ok) return false;
    if (!keepAsidePath_.empty() && keepAsidePath_ == storagePath) {
        // What load could not read stays on the disk under another name
        // before the new list replaces it.
        if (!halyard::storage::keepAside(storagePath)) return false;
        keepAsidePath_.clear();
    }
    return halyard::storage::replaceFileAtomically(storagePath, text);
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

void QMInternalPlaylistManager::addPlaylistFile(const std::string& name, const std::string& path) {
    if (name.empty()) return;
    for (const Item& item : items) {
        if (item.first == path) return;
    }
    items.emplace_back(path, name);
    const std::size_t last = items.size() - 1;
    currentIndex = last > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())
                       ? std::numeric_limits<std::int32_t>::max()
                       : static_cast<std::int32_t>(last);
}
