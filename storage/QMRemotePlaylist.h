// A station's list of entries served at an address (a .pls, .xspf or .m3u
// that an http or https address answers): told by the answer's Content-Type
// or the address's extension, fetched through the audio library
// (HALYARD_FetchAddress: the proxy, certificate and redirect rules of a
// stream), and read by the file readers with its sources placed against the
// address. An address that answers anything else (audio, an HLS playlist, a
// page, an error) stays the address it is.
//
// Threads: expand() waits on the network (up to its timeout): call it on a
// worker thread, never the main thread. Everything else is a pure function.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/QMPlaylistEntry.h"

class QMRemotePlaylist {
public:
    using Entries = std::vector<std::unique_ptr<QMPlaylistEntry>>;

    enum class Kind {
        NotAList,  // audio, or anything not named as a list: the address plays as it is
        PLS,
        XSPF,
        M3U,
        HLS,  // an HTTP Live Streaming playlist: not a station's list, the address stays
    };

    // The most of a body that is read; a longer one is no station's list.
    static constexpr std::size_t kMaxBytes = 1024 * 1024;
    // The whole fetch: connecting, the headers and the body.
    static constexpr std::chrono::milliseconds kTimeout{10000};

    // What an answer is: by its Content-Type (any case, parameters ignored)
    // audio/x-scpls is PLS, application/xspf+xml XSPF, audio/x-mpegurl,
    // audio/mpegurl and application/x-mpegurl M3U,
    // application/vnd.apple.mpegurl HLS, and audio (audio/..., application/ogg)
    // is not a list; any other type (text/plain, application/octet-stream,
    // none) leaves it to the extension of the path of `location` (where
    // the address led), else of `address`: .pls, .xspf, .m3u and .m3u8 (any
    // case).
    static Kind kindOf(std::string_view contentType, std::string_view location, std::string_view address);

    // The entries of `body`, a list of `kind` (PLS, XSPF or M3U) that
    // `address` answered, titles and lengths as the file readers read them.
    // Sources: an http or https address as written, and an address of
    // another kind (it says why it cannot be played when it is played); a
    // relative reference resolved against `address` (RFC 3986; backslashes
    // read as slashes, bytes an address cannot hold percent-encoded; in
    // XSPF, whose locations are URIs, one beginning with "/" too); a file:
    // URL, a Windows drive or share path, and in PLS and M3U a path
    // beginning with a single "/" name files on the machine that wrote the
    // list and give no entry (logged at the debug level). An entry without
    // a title is named after its address, as QMPlaylistEntry names any. An
    // M3U body with #EXT-X- lines is HLS and gives none.
    static Entries entriesOf(Kind kind, std::string_view body, const std::string& address);

    struct Options {
        std::chrono::milliseconds timeout = kTimeout;
        // Set by another thread to end the fetch at once (may be null).
        const std::atomic<bool>* cancel = nullptr;
    };
    // The entries that the answer of `address` lists, when it is a station's
    // list (kindOf) of at most kMaxBytes with an http(s) entry; else none,
    // and `address` stays an entry of its own. A body that is not wanted
    // (audio) is not read: the connection is closed once its headers are
    // in. An address whose path names an audio file (.mp3, .mp2, .mpga,
    // .aac, .aacp, .m4a, .ogg, .oga, .opus, .flac, .wav, any case) is not
    // asked at all: it is the stream it names, and asking would cost a
    // connection before its sound (an Icecast server answers a request
    // some 0.1 to 0.2 s after it came). Lists are read one level deep: an entry that names another list
    // stays that address. Blocks the calling thread (see above).
    static Entries expand(const std::string& address, const Options& options);
    static Entries expand(const std::string& address) { return expand(address, Options{}); }
};
