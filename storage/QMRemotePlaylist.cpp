#include "storage/QMRemotePlaylist.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "audio_api/audio_library.h"
#include "core/QMSource.h"
#include "core/QMTagReader.h"
#include "log/log.h"
#include "storage/QMPlaylistFileM3U.h"
#include "storage/QMPlaylistFilePLS.h"
#include "storage/QMPlaylistFileXSPF.h"
#include "storage/url_reference.h"

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

// The media type alone: lower case, without parameters or spaces around it.
std::string mediaType(std::string_view contentType) {
    contentType = contentType.substr(0, contentType.find(';'));
    while (!contentType.empty() && (contentType.front() == ' ' || contentType.front() == '\t'))
        contentType.remove_prefix(1);
    while (!contentType.empty() && (contentType.back() == ' ' || contentType.back() == '\t'))
        contentType.remove_suffix(1);
    return lowered(contentType);
}

// The extension of the last segment of an address's path (lower case, ""
// for none).
std::string extensionOf(std::string_view address) {
    address = address.substr(0, address.find_first_of("?#"));
    const std::size_t authority = address.find("://");
    if (authority != std::string_view::npos) {
        const std::size_t pathStart = address.find('/', authority + 3);
        address = pathStart == std::string_view::npos ? std::string_view() : address.substr(pathStart);
    }
    const std::size_t slash = address.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? address : address.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : lowered(name.substr(dot + 1));
}

QMRemotePlaylist::Kind kindOfExtension(std::string_view address) {
    const std::string extension = extensionOf(address);
    if (extension == "pls") return QMRemotePlaylist::Kind::PLS;
    if (extension == "xspf") return QMRemotePlaylist::Kind::XSPF;
    if (extension == "m3u" || extension == "m3u8") return QMRemotePlaylist::Kind::M3U;
    return QMRemotePlaylist::Kind::NotAList;
}

// Whether the address's path names an audio stream by its extension: such
// an address is played without being asked first (see expand).
bool namesAudio(std::string_view address) {
    static constexpr std::string_view kStreamTypes[] = {"mp3", "mp2", "mpga", "aac", "aacp", "m4a",
                                                        "ogg", "oga", "opus", "flac", "wav"};
    const std::string extension = extensionOf(address);
    for (const std::string_view type : kStreamTypes) {
        if (extension == type) return true;
    }
    return false;
}

bool isDrivePath(std::string_view text) {
    return text.size() >= 2 && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')) &&
           text[1] == ':' && (text.size() == 2 || text[2] == '\\' || text[2] == '/');
}

// The source of an entry of a list that `address` answered (see entriesOf);
// false for one that names a file.
bool remoteSource(std::string_view written, const std::string& address, bool uriLocations, std::string& source) {
    if (written.empty()) return false;
    const std::string text(written);
    const std::string scheme = addressScheme(text);
    // In PLS and M3U "/x" is a path of the machine that wrote the list;
    // "//host/x" is an address on another server in every format.
    const bool local = scheme == "file" || isDrivePath(written) || written.front() == '\\' ||
                       (!uriLocations && written.front() == '/' && written.substr(0, 2) != "//");
    if (local) {
        HALYARD_LOG(Debug, Storage, "%s: the entry %s names a local file and is left out", address.c_str(),
                    text.c_str());
        return false;
    }
    if (!scheme.empty()) {
        source = text;  // an address: http(s) plays, another kind says why it does not
        return true;
    }
    std::string reference = text;
    for (char& c : reference) {
        if (c == '\\') c = '/';
    }
    // "x:y" names no scheme here (one letter), but RFC 3986 would read one:
    // it is a path, as "./x:y" says.
    const std::size_t colon = reference.find_first_of(":/?#");
    if (colon != std::string::npos && reference[colon] == ':') reference.insert(0, "./");
    source = resolveUrlReference(address, percentEncodedUrl(reference));
    return true;
}

bool hasHlsTags(std::string_view body) {
    for (std::size_t at = 0; at < body.size();) {
        const std::size_t end = body.find('\n', at);
        const std::string_view line = body.substr(at, end == std::string_view::npos ? body.size() - at : end - at);
        if (line.substr(0, 7) == "#EXT-X-" || line.substr(0, 10) == "\xEF\xBB\xBF#EXT-X-") return true;
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return false;
}

const char* kindName(QMRemotePlaylist::Kind kind) {
    switch (kind) {
        case QMRemotePlaylist::Kind::PLS: return "PLS";
        case QMRemotePlaylist::Kind::XSPF: return "XSPF";
        case QMRemotePlaylist::Kind::M3U: return "M3U";
        case QMRemotePlaylist::Kind::HLS: return "HLS";
        case QMRemotePlaylist::Kind::NotAList: break;
    }
    return "not a list";
}

// What the fetch learns from the headers, for its wantsBody.
struct Answer {
    std::string address;
    QMRemotePlaylist::Kind kind = QMRemotePlaylist::Kind::NotAList;
};

BOOL wantsBody(const char* contentType, const char* location, void* user) {
    auto* answer = static_cast<Answer*>(user);
    answer->kind = QMRemotePlaylist::kindOf(contentType, location, answer->address);
    const bool list = answer->kind == QMRemotePlaylist::Kind::PLS || answer->kind == QMRemotePlaylist::Kind::XSPF ||
                      answer->kind == QMRemotePlaylist::Kind::M3U;
    return list ? 1 : 0;
}

}  // namespace

QMRemotePlaylist::Kind QMRemotePlaylist::kindOf(std::string_view contentType, std::string_view location,
                                                std::string_view address) {
    const std::string type = mediaType(contentType);
    if (type == "audio/x-scpls") return Kind::PLS;
    if (type == "application/xspf+xml") return Kind::XSPF;
    if (type == "audio/x-mpegurl" || type == "audio/mpegurl" || type == "application/x-mpegurl") return Kind::M3U;
    if (type == "application/vnd.apple.mpegurl") return Kind::HLS;
    if (type.compare(0, 6, "audio/") == 0 || type == "application/ogg") return Kind::NotAList;
    const Kind byLocation = kindOfExtension(location);
    return byLocation != Kind::NotAList ? byLocation : kindOfExtension(address);
}

QMRemotePlaylist::Entries QMRemotePlaylist::entriesOf(Kind kind, std::string_view body, const std::string& address) {
    Entries entries;
    const auto place = [&address, kind](std::string_view written, std::string& source) {
        return remoteSource(written, address, kind == Kind::XSPF, source);
    };
    std::unique_ptr<QMPlaylist> list;
    switch (kind) {
        case Kind::PLS:
            list = QMPlaylistFilePLS::parse(body, address, place);
            break;
        case Kind::XSPF:
            list = QMPlaylistFileXSPF::parse(body, address, place);
            break;
        case Kind::M3U: {
            if (hasHlsTags(body) || body.empty()) return entries;
            std::string text(body);
            // The reader reads lines from a stream; the body is one in memory.
            std::FILE* file = fmemopen(text.data(), text.size(), "r");
            if (file == nullptr) return entries;
            list = QMPlaylistFileM3U::read(file, address, nullptr, place);
            std::fclose(file);
            break;
        }
        case Kind::HLS:
        case Kind::NotAList:
            return entries;
    }
    entries = std::move(list->entries);
    // Titles the lists do not give are made as a file's reader makes them
    // (the M3U reader already has); no file is read for an address.
    if (kind != Kind::M3U) {
        std::vector<QMPlaylistEntry*> untitled;
        for (const auto& entry : entries) untitled.push_back(entry.get());
        QMTagReader::readTags(untitled, true, nullptr);
    }
    return entries;
}

namespace {

// One fetch on its thread, shared by the thread that waits for it and the
// fetching thread, which keeps it until it ends.
struct FetchJob {
    std::mutex mutex;
    std::condition_variable doneChanged;
    bool done = false;                // under mutex
    std::atomic<bool> cancel{false};  // the waiter's cancel, passed on
    Answer answer;
    HALYARD_FETCH fetch;
    BOOL ok = 0;
};

// Runs the fetch on a thread of its own ("halyard-fetch") and waits for it
// or for `cancel`. A cancel returns at once even while the fetch sits where
// no interrupt reaches (the resolver): the thread then ends by itself,
// touching only its job. false when cancelled or no thread could start.
bool fetchOnItsThread(const std::shared_ptr<FetchJob>& job, const std::atomic<bool>* cancel) {
    try {
        std::thread([job] {
            pthread_setname_np(pthread_self(), "halyard-fetch");
            const BOOL ok = HALYARD_FetchAddress(job->answer.address.c_str(), &job->fetch);
            // Hand-off: the results are the waiter's once done is set.
            const std::lock_guard lock(job->mutex);
            job->ok = ok;
            job->done = true;
            job->doneChanged.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    std::unique_lock lock(job->mutex);
    while (!job->done) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
            job->cancel.store(true, std::memory_order_relaxed);
            return false;
        }
        job->doneChanged.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

QMRemotePlaylist::Entries QMRemotePlaylist::expand(const std::string& address, const Options& options) {
    if (!isInternetStreamAddress(address)) return {};
    if (namesAudio(address)) return {};
    auto job = std::make_shared<FetchJob>();
    Answer& answer = job->answer;
    answer.address = address;
    HALYARD_FETCH& fetch = job->fetch;
    fetch.maxBytes = static_cast<DWORD>(kMaxBytes);
    fetch.timeoutMs = static_cast<DWORD>(options.timeout.count());
    fetch.cancel = &job->cancel;
    fetch.wantsBody = &wantsBody;
    fetch.user = &answer;
    if (!fetchOnItsThread(job, options.cancel)) {
        HALYARD_LOG(Debug, Storage, "%s stays an address: its fetch was cancelled", address.c_str());
        return {};
    }
    if (!job->ok) {
        HALYARD_LOG(Debug, Storage, "%s stays an address: no answer read (failure %u)", address.c_str(),
                    static_cast<unsigned>(fetch.failure));
        return {};
    }
    if (!fetch.bodyRead) {
        HALYARD_LOG(Debug, Storage, "%s stays an address: it answers %s (%s)", address.c_str(),
                    fetch.contentType.empty() ? "no type" : fetch.contentType.c_str(), kindName(answer.kind));
        return {};
    }
    if (fetch.tooLong) {
        HALYARD_LOG(Debug, Storage, "%s stays an address: its %s list is longer than %zu bytes", address.c_str(),
                    kindName(answer.kind), kMaxBytes);
        return {};
    }
    // Relative entries are placed against where the address led.
    const std::string& base = fetch.location.empty() ? address : fetch.location;
    Entries entries = entriesOf(answer.kind, fetch.body, base);
    bool playable = false;
    for (const auto& entry : entries) playable = playable || isInternetStreamAddress(entry->source);
    if (!playable) entries.clear();
    HALYARD_LOG(Debug, Storage, "%s answers a %s list of %zu entries%s", address.c_str(), kindName(answer.kind),
                entries.size(), entries.empty() ? " to play: it stays an address" : "");
    return entries;
}
