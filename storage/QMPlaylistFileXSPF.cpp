/*
 * Streams an XSPF document through expat and adds an entry for each track as its end tag arrives.
 * The three callbacks forward to one Reader, which holds the stack of open element names and the
 * fields of the current track. Because entries are added along the way, a later fault in the
 * document does not lose them. The placement callback turns a location into a source or drops the
 * track.
 */
#include "storage/QMPlaylistFileXSPF.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "core/QMSource.h"

namespace {

// expat gives a name in a namespace as "URI" kSeparator "local".
constexpr XML_Char kSeparator = '\x01';

// An element outside any namespace arrives without a separator, and its name is taken whole.
std::string_view localName(const XML_Char* name) {
    const char* separator = std::strrchr(name, kSeparator);
    return separator != nullptr ? std::string_view(separator + 1) : std::string_view(name);
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    const std::size_t begin = text.find_first_not_of(kSpace);
    // Text of spaces alone must leave here: substr with npos as its start would throw.
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(kSpace) - begin + 1);
}

// The entry's source for a <location>: a file: URL of this machine is its
// path, another address stays as written, an absolute path too, and a
// relative reference is decoded and placed in the playlist's folder.
bool sourceOfLocation(std::string_view location, const std::string& folder, std::string& source) {
    // Comes first because a file: URL has a scheme as well and would otherwise be kept as an
    // address below.
    if (localPathOfFileUrl(location, source)) return true;
    const std::string text(location);
    if (!addressScheme(text).empty() || text.front() == '/') {
        source = text;
        return true;
    }
    std::string path;
    // Only a relative reference is decoded: "a%20b.mp3" becomes "a b.mp3" in the folder. One that
    // cannot be decoded drops its track.
    if (!percentDecoded(location, path)) return false;
    source = resolveSourcePath(path, folder);
    return true;
}

enum class Field { None, Location, Title, Duration };

// The state for one document. The three pointers are borrowed from parse, which keeps their
// targets alive while expat runs.
struct Reader {
    XML_Parser parser = nullptr;
    const SourcePlacement* place = nullptr;
    QMPlaylist* playlist = nullptr;
    std::vector<std::string> open;  // local names of the open elements
    // The first location that is not blank wins; a second title or duration replaces the first.
    bool haveLocation = false;
    Field field = Field::None;
    std::string text;  // the current field's text
    std::string location;
    std::string title;
    std::string duration;

    // <playlist><trackList><track>: the element names open above a field.
    bool atTrack() const {
        return open.size() == 3 && open[0] == "playlist" && open[1] == "trackList" && open[2] == "track";
    }

    void start(std::string_view name) {
        if (open.size() >= static_cast<std::size_t>(QMPlaylistFileXSPF::kMaxDepth)) {
            // XML_FALSE makes the stop final. With 64 elements open, the next start tag ends the
            // reading, and the tracks already added remain.
            XML_StopParser(parser, XML_FALSE);
            return;
        }
        // Asked before the push, this means that a direct child of a track is opening, so the
        // playlist's own title is not taken for a track's.
        if (atTrack()) {
            field = name == "location" && !haveLocation ? Field::Location
                    : name == "title"                   ? Field::Title
                    : name == "duration"                ? Field::Duration
                                                        : Field::None;
            text.clear();
        }
        open.emplace_back(name);
        // After the push the same test means that a track itself has just opened, and the previous
        // track's values must go.
        if (atTrack()) {
            haveLocation = false;
            location.clear();
            title.clear();
            duration.clear();
        }
    }

    void end() {
        if (open.empty()) return;
        // Has to be asked before the pop, which removes the name it looks for.
        const bool closingTrack = atTrack();
        open.pop_back();
        if (closingTrack) {
            finishTrack();
            return;
        }
        // An element closing deeper inside a field leaves the field open:
        // "<title>a<b>c</b>d</title>" gives "ad", since characters takes text at the field's own
        // depth only.
        if (!atTrack() || field == Field::None) return;
        if (field == Field::Location) {
            location = std::string(trimmed(text));
            haveLocation = !location.empty();
        } else if (field == Field::Title) {
            title = std::string(trimmed(text));
        } else {
            duration = std::string(trimmed(text));
        }
        field = Field::None;
    }

    void characters(const XML_Char* data, int length) {
        if (field == Field::None || open.size() != 4 || length <= 0) return;
        // expat may deliver one text in several pieces, so they are appended up to the limit: with
        // 65530 bytes held and 10 arriving, 6 are kept. The inner min keeps the subtraction from
        // wrapping.
        const std::size_t room = QMPlaylistFileXSPF::kMaxText - std::min(text.size(), QMPlaylistFileXSPF::kMaxText);
        text.append(data, std::min(static_cast<std::size_t>(length), room));
    }

    void finishTrack() {
        if (!haveLocation) return;
        std::string source;
        if (!(*place)(location, source)) return;
        auto entry = std::make_unique<QMPlaylistEntry>();
        entry->source = std::move(source);
        entry->title = std::move(title);
        std::int64_t milliseconds = 0;
        const auto [end, error] = std::from_chars(duration.data(), duration.data() + duration.size(), milliseconds);
        // The whole text must be a positive number below the bound, otherwise the length is left
        // unset. The integer division drops the fraction: 215999 gives 215 seconds.
        if (error == std::errc() && end == duration.data() + duration.size() && milliseconds > 0 &&
            milliseconds < (std::int64_t{1} << 41))
            entry->length = static_cast<double>(milliseconds / 1000);
        playlist->addEntry(std::move(entry));
    }
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char**) {
    static_cast<Reader*>(data)->start(localName(name));
}

void XMLCALL onEnd(void* data, const XML_Char*) {
    static_cast<Reader*>(data)->end();
}

void XMLCALL onText(void* data, const XML_Char* text, int length) {
    static_cast<Reader*>(data)->characters(text, length);
}

// Frees the parser on every return from parse.
struct ParserDeleter {
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

}  // namespace

std::unique_ptr<QMPlaylist> QMPlaylistFileXSPF::parse(std::string_view text, const std::string& path) {
    const std::string folder = playlistFolderOf(path);
    return parse(text, path, [&folder](std::string_view written, std::string& source) {
        return sourceOfLocation(written, folder, source);
    });
}

std::unique_ptr<QMPlaylist> QMPlaylistFileXSPF::parse(std::string_view text, const std::string& path,
                                                      const SourcePlacement& place) {
    auto playlist = std::make_unique<QMPlaylist>();
    playlist->name = playlistNameOfFile(path);
    // The limit also guarantees that the size fits the int that XML_Parse takes.
    if (text.size() > kMaxBytes) return playlist;
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreateNS(nullptr, kSeparator));
    if (!parser) return playlist;
    Reader reader;
    reader.parser = parser.get();
    reader.place = &place;
    reader.playlist = playlist.get();
    XML_SetUserData(parser.get(), &reader);
    XML_SetElementHandler(parser.get(), &onStart, &onEnd);
    XML_SetCharacterDataHandler(parser.get(), &onText);
    // No external entity or DTD is ever read.
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    // The text goes in as one final piece. The result is not needed: after a fault the callbacks
    // end, and the playlist holds the tracks completed before it.
    XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE);
    return playlist;
}

std::unique_ptr<QMPlaylist> QMPlaylistFileXSPF::load(const std::string& path, const QMTagReadControl* control) {
    return loadParsed(path, kMaxBytes, &QMPlaylistFileXSPF::parse, control);
}

bool QMPlaylistFileXSPF::save(const QMPlaylist&, const std::string&, std::string* reason) {
    if (reason != nullptr) *reason = "XSPF playlists are only read";
    return false;
}
