// The window's last session, kept in two files of a folder (the state
// folder): `session.qm3`, the current playlist in the native playlist
// format, and `session.json`, one line of JSON with the rest:
//
//   {"playlistFile":"/music/evening.qm3","current":2,"currentSource":"/music/c.flac",
//    "position":42.5,"volume":0.4,"balance":0,"analyzer":true}
//
// "playlistFile" is the file the playlist was opened from or saved to (""
// for none); "current" the index of the current entry, -1 for none, and
// "currentSource" that entry's source, which tells whether the index still
// names it (the two files are written one after the other); "position" the
// seconds into it. Every file is replaced atomically (storage/file_io).
//
// Reading never fails: a missing or damaged file gives what a first start
// has (an empty playlist; the player's starting volume and balance, the
// analyzer on, no current entry), and says which it was. A damaged file is
// kept aside (".malformed") by the first save after it was read. Keys match
// exactly, the first of a repeated key counts, others are ignored; a value
// of the wrong kind damages the file, one out of range is brought into it.
//
// Plain C++, any thread; the functions hold no state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/QMPlaylist.h"
#include "core/playback_defaults.h"

struct QMTagReadControl;

class QMSessionFile {
public:
    struct State {
        std::string playlistFile;
        std::int32_t current = -1;
        std::string currentSource;
        double position = 0.0;
        float volume = kPlaybackStartVolume;
        float balance = kPlaybackStartBalance;
        bool analyzer = true;

        bool operator==(const State&) const = default;
    };

    enum class Outcome {
        ok,
        missing,  // no file (a first start)
        damaged,  // unreadable, cut short, not JSON, or a value of the wrong kind
    };

    static std::string statePath(const std::string& folder);
    static std::string playlistPath(const std::string& folder);

    // The text of session.json for `state`.
    static std::string composeState(const State& state);
    // `state` from the text of session.json; a damaged text leaves the
    // defaults in it.
    static Outcome parseState(std::string_view text, State& state);
    // The playlist of session.qm3's text (its entries' tags filled in from
    // their files where the text has none); a damaged text gives an empty
    // playlist, never the part before the fault.
    static Outcome parsePlaylist(std::string_view text, std::unique_ptr<QMPlaylist>& playlist,
                                 const QMTagReadControl* control = nullptr);

    // The same from the files in `folder`.
    static Outcome readState(const std::string& folder, State& state);
    static Outcome readPlaylist(const std::string& folder, std::unique_ptr<QMPlaylist>& playlist,
                                const QMTagReadControl* control = nullptr);

    // Replace the file in `folder` (made if missing) with `text`, as
    // composeState or QMPlaylistFileQM3::compose made it; with
    // `keepOldAside` (the file was read damaged) the old file is kept aside
    // first. false when it could not be written.
    static bool writeStateText(const std::string& folder, std::string_view text, bool keepOldAside = false);
    static bool writePlaylistText(const std::string& folder, std::string_view text, bool keepOldAside = false);
};
