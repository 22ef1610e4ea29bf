/*
 * Turns a session into two texts, one JSON and one playlist, and back, with composing and parsing
 * kept apart from disk access. The read functions load a file and hand its text to the matching
 * parse function; for a save, the caller supplies the composed text and both write functions pass
 * it to one helper. On each path that returns something other than ok, the output argument is
 * reset, so nothing the caller had in it survives.
 */
#include "storage/QMSessionFile.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "storage/QMPlaylistFileQM3.h"
#include "storage/file_io.h"

namespace {

using halyard::storage::ReadResult;

// composeState writes these keys and parseState looks them up: after a change to one, its value in
// an already saved file reads as absent and quietly becomes the default.
constexpr const char* kPlaylistFile = "playlistFile";
constexpr const char* kCurrent = "current";
constexpr const char* kCurrentSource = "currentSource";
constexpr const char* kPosition = "position";
constexpr const char* kVolume = "volume";
constexpr const char* kBalance = "balance";
constexpr const char* kAnalyzer = "analyzer";

// rapidjson's Writer by default writes no value for NaN or infinity, which would leave a key with
// nothing after it and the whole text unparsable.
double finiteOr(double value, double otherwise) {
    return std::isfinite(value) ? value : otherwise;
}

// The member `key` of `object` (the first of that name), or nullptr.
const rapidjson::Value* member(const rapidjson::Value& object, const char* key) {
    // FindMember needs an object, which parseState checks first. The pointer returned leads into
    // the document and is valid only while that lives.
    const auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

bool write(const std::string& folder, const std::string& path, std::string_view text, bool keepOldAside) {
    std::error_code ec;
    // The error is not looked at: without the folder, replaceFileAtomically cannot make its
    // temporary file and returns false.
    std::filesystem::create_directories(folder, ec);
    // Must come before the replacement, which takes the old content from this path. If it fails,
    // the old file stays in place; a file that does not exist counts as success.
    if (keepOldAside && !halyard::storage::keepAside(path)) return false;
    return halyard::storage::replaceFileAtomically(path, text);
}

}  // namespace

std::string QMSessionFile::statePath(const std::string& folder) {
    return folder + "/session.json";
}

std::string QMSessionFile::playlistPath(const std::string& folder) {
    return folder + "/session.qm3";
}

std::string QMSessionFile::composeState(const State& state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    auto string = [&writer](const std::string& text) {
        // Up to its first NUL, as every text of the core is read.
        writer.String(text.c_str(), static_cast<rapidjson::SizeType>(std::char_traits<char>::length(text.c_str())));
    };
    writer.StartObject();
    writer.Key(kPlaylistFile);
    string(state.playlistFile);
    writer.Key(kCurrent);
    writer.Int(state.current);
    writer.Key(kCurrentSource);
    string(state.currentSource);
    // JSON has no NaN or infinity: such a value is written as its default.
    writer.Key(kPosition);
    writer.Double(finiteOr(state.position, 0.0));
    writer.Key(kVolume);
    // The float widens to a double, so 0.4f is written as 0.4000000059604645, which parseState
    // narrows back to the same float.
    writer.Double(finiteOr(state.volume, kPlaybackStartVolume));
    writer.Key(kBalance);
    writer.Double(finiteOr(state.balance, kPlaybackStartBalance));
    writer.Key(kAnalyzer);
    writer.Bool(state.analyzer);
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

QMSessionFile::Outcome QMSessionFile::parseState(std::string_view text, State& state) {
    state = State{};
    rapidjson::Document document;
    // Iterative: no nesting in a damaged file can exhaust the stack.
    document.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    if (document.HasParseError() || !document.IsObject()) return Outcome::damaged;

    State read;
    const rapidjson::Value* playlistFile = member(document, kPlaylistFile);
    const rapidjson::Value* current = member(document, kCurrent);
    const rapidjson::Value* currentSource = member(document, kCurrentSource);
    const rapidjson::Value* position = member(document, kPosition);
    const rapidjson::Value* volume = member(document, kVolume);
    const rapidjson::Value* balance = member(document, kBalance);
    const rapidjson::Value* analyzer = member(document, kAnalyzer);
    // What is there must be of its kind; what is not keeps its default.
    if ((playlistFile != nullptr && !playlistFile->IsString()) || (current != nullptr && !current->IsInt()) ||
        (currentSource != nullptr && !currentSource->IsString()) ||
        (position != nullptr && !position->IsNumber()) || (volume != nullptr && !volume->IsNumber()) ||
        (balance != nullptr && !balance->IsNumber()) || (analyzer != nullptr && !analyzer->IsBool())) {
        // One wrong value rejects the whole text: a "volume" of "loud" also drops a good "current"
        // of 2. A null is a wrong kind too; only an absent key keeps its default.
        return Outcome::damaged;
    }
    if (playlistFile != nullptr) read.playlistFile = playlistFile->GetString();
    // IsInt has already refused 2.5 and 3000000000. Here -7 becomes -1, but a large index passes,
    // as the playlist's length is not known.
    if (current != nullptr) read.current = std::max(current->GetInt(), -1);
    if (currentSource != nullptr) read.currentSource = currentSource->GetString();
    if (position != nullptr) read.position = std::max(position->GetDouble(), 0.0);
    // Clamped before the cast, because converting a double beyond float's range is undefined; 1.7
    // becomes 1.0.
    if (volume != nullptr) read.volume = static_cast<float>(std::clamp(volume->GetDouble(), 0.0, 1.0));
    if (balance != nullptr) read.balance = static_cast<float>(std::clamp(balance->GetDouble(), -1.0, 1.0));
    if (analyzer != nullptr) read.analyzer = analyzer->GetBool();
    state = std::move(read);
    return Outcome::ok;
}

QMSessionFile::Outcome QMSessionFile::parsePlaylist(std::string_view text, std::unique_ptr<QMPlaylist>& playlist,
                                                    const QMTagReadControl* control) {
    // Starts false, so a text counts as damaged unless the parser sets it.
    bool whole = false;
    // Sources are kept as the entries held them: no folder to resolve in.
    playlist = QMPlaylistFileQM3::parse(text, std::string(), control, &whole);
    if (whole) return Outcome::ok;
    playlist = std::make_unique<QMPlaylist>();
    return Outcome::damaged;
}

QMSessionFile::Outcome QMSessionFile::readState(const std::string& folder, State& state) {
    std::string text;
    switch (halyard::storage::readWholeFile(statePath(folder), text)) {
        case ReadResult::ok:
            // An empty file also comes this way; it holds no JSON value, so the outcome is
            // damaged, not missing.
            return parseState(text, state);
        case ReadResult::missing:
            state = State{};
            return Outcome::missing;
        case ReadResult::unreadable:
            break;
    }
    state = State{};
    return Outcome::damaged;
}

QMSessionFile::Outcome QMSessionFile::readPlaylist(const std::string& folder, std::unique_ptr<QMPlaylist>& playlist,
                                                   const QMTagReadControl* control) {
    std::string text;
    switch (halyard::storage::readWholeFile(playlistPath(folder), text)) {
        case ReadResult::ok:
            return parsePlaylist(text, playlist, control);
        case ReadResult::missing:
            playlist = std::make_unique<QMPlaylist>();
            return Outcome::missing;
        // A folder in the file's place or a failed read ends here, and shares the damaged outcome
        // below.
        case ReadResult::unreadable:
            break;
    }
    playlist = std::make_unique<QMPlaylist>();
    return Outcome::damaged;
}

bool QMSessionFile::writeStateText(const std::string& folder, std::string_view text, bool keepOldAside) {
    return write(folder, statePath(folder), text, keepOldAside);
}

bool QMSessionFile::writePlaylistText(const std::string& folder, std::string_view text, bool keepOldAside) {
    return write(folder, playlistPath(folder), text, keepOldAside);
}
