#include "storage/QMPlaylistFileQM3.h"

#include <array>
#include <utility>
#include <vector>

#include "core/QMTagReader.h"
#include "storage/file_io.h"
#include "storage/json_document.h"

namespace {

using halyard::storage::JsonScalar;

enum TopKey { kName, kStart, kTopArtist, kTopAlbum };
constexpr std::array<std::string_view, 4> kTopKeys = {"name", "start", "artist", "album"};
enum EntryKey { kSource, kTitle, kArtist, kAlbum, kLength, kSmart };
constexpr std::array<std::string_view, 6> kEntryKeys = {"source", "title", "artist",
                                                        "album",  "length", "smart"};

// An entry as read from its object; the top-level artist and album are only
// known once the whole text has been read.
struct ReadEntry {
    std::unique_ptr<QMPlaylistEntry> entry;
    bool hasArtist = false;
    bool hasAlbum = false;
};

class EntrySink final : public halyard::storage::JsonEntriesSink {
public:
    explicit EntrySink(const std::string& folder) : folder_(folder) {}

    bool element(bool isObject, std::vector<JsonScalar>& fields) override {
        if (!isObject) return refuse();
        if (fields[kSmart].present()) return true;
        if (!fields[kSource].isString()) return refuse();
        for (int key : {kTitle, kArtist, kAlbum}) {
            const JsonScalar& f = fields[static_cast<std::size_t>(key)];
            if (f.present() && !f.isString()) return refuse();
        }
        if (fields[kLength].present() && !fields[kLength].isNumber()) return refuse();

        ReadEntry read;
        read.entry = std::make_unique<QMPlaylistEntry>();
        QMPlaylistEntry& e = *read.entry;
        e.source = resolveSourcePath(fields[kSource].text, folder_);
        e.title = std::move(fields[kTitle].text);
        read.hasArtist = fields[kArtist].present();
        e.artist = std::move(fields[kArtist].text);
        read.hasAlbum = fields[kAlbum].present();
        e.album = std::move(fields[kAlbum].text);
        if (fields[kLength].present()) e.length = fields[kLength].number;
        entries.push_back(std::move(read));
        return true;
    }

    std::vector<ReadEntry> entries;
    bool refused = false;

private:
    bool refuse() {
        refused = true;
        return false;
    }

    const std::string& folder_;
};

}  // namespace

std::unique_ptr<QMPlaylist> QMPlaylistFileQM3::parse(std::string_view text, const std::string& folder,
                                                     const QMTagReadControl* control, bool* whole) {
    auto playlist = std::make_unique<QMPlaylist>();
    EntrySink sink(folder);
    halyard::storage::JsonEntriesDocument doc =
        halyard::storage::readJsonEntriesDocument(text, kTopKeys, kEntryKeys, sink);

    bool malformed = !doc.parsedWhole || !doc.entriesIsArray || !doc.entriesClosed || sink.refused;
    if (doc.top[kName].isString()) {
        playlist->name = std::move(doc.top[kName].text);
    } else {
        malformed = true;
    }

    const JsonScalar& topArtist = doc.top[kTopArtist];
    const JsonScalar& topAlbum = doc.top[kTopAlbum];
    std::vector<QMPlaylistEntry*> kept;
    kept.reserve(sink.entries.size());
    for (ReadEntry& read : sink.entries) {
        QMPlaylistEntry& e = *read.entry;
        // An entry without its own artist or album takes the top-level one;
        // a top-level value that is no string ends the entries here.
        if (!read.hasArtist && topArtist.present()) {
            if (!topArtist.isString()) {
                malformed = true;
                break;
            }
            e.artist = topArtist.text;
        }
        if (!read.hasAlbum && topAlbum.present()) {
            if (!topAlbum.isString()) {
                malformed = true;
                break;
            }
            e.album = topAlbum.text;
        }
        if (!e.artist.empty() && !e.album.empty()) e.infoLine = e.artist + " - " + e.album;
        kept.push_back(&e);
    }
    // What the file does not give comes from the audio files, read on the
    // machine's cores; the entries keep the file's order.
    QMTagReader::readTags(kept, true, control);
    playlist->entries.reserve(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) playlist->addEntry(std::move(sink.entries[i].entry));

    // The stored position counts only in a file that was read whole: in a
    // cut one it may name another entry than the one that was meant.
    const JsonScalar& start = doc.top[kStart];
    if (start.present() && !(start.isNumber() && start.isInt32)) malformed = true;
    if (!malformed && start.present()) playlist->select(start.int32);
    if (whole != nullptr) *whole = !malformed;
    return playlist;
}

std::unique_ptr<QMPlaylist> QMPlaylistFileQM3::load(const std::string& path,
                                                    const QMTagReadControl* control) {
    std::string text;
    if (halyard::storage::readWholeFile(path, text) != halyard::storage::ReadResult::ok) {
        text.clear();
    }
    return parse(text, playlistFolderOf(path), control);
}

namespace {

void writePlaylist(const QMPlaylist& playlist, halyard::storage::JsonTextWriter& w) {
    w.startObject();
    w.key("name");
    w.string(playlist.name);
    w.key("entries");
    w.startArray();
    for (const auto& entry : playlist.entries) {
        if (!entry) continue;
        w.startObject();
        w.key("source");
        w.string(entry->source);
        w.key("title");
        w.string(entry->title);
        w.key("artist");
        w.string(entry->artist);
        w.key("album");
        w.string(entry->album);
        w.key("length");
        w.integer(halyard::storage::truncatedSeconds(entry->length));
        w.endObject();
    }
    w.endArray();
    w.endObject();
}

// The size of the text when nothing needs escaping.
std::size_t plainSize(const QMPlaylist& playlist) {
    std::size_t size = 32 + playlist.name.size();
    for (const auto& entry : playlist.entries) {
        if (!entry) continue;
        size += 80 + entry->source.size() + entry->title.size() + entry->artist.size() +
                entry->album.size();
    }
    return size;
}

}  // namespace

std::string QMPlaylistFileQM3::compose(const QMPlaylist& playlist, bool* ok) {
    halyard::storage::JsonTextWriter w(plainSize(playlist));
    writePlaylist(playlist, w);
    if (ok != nullptr) *ok = w.ok();
    return std::string(w.text());
}

bool QMPlaylistFileQM3::save(const QMPlaylist& playlist, const std::string& path, std::string* reason) {
    halyard::storage::JsonTextWriter w(plainSize(playlist));
    writePlaylist(playlist, w);
    if (!w.ok()) {
        if (reason != nullptr) *reason = "The playlist holds a value that cannot be written";
        return false;
    }
    return halyard::storage::replaceFileAtomically(path, w.text(), reason);
}
