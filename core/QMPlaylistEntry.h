// One playlist entry: an audio file or an internet stream address, with what
// the window shows for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/QMStreamFailure.h"
#include "core/replay_gain.h"

class QMPlaylistEntry {
public:
    // Initial values only; the playlist readers fill the fields and finish
    // with readTags(true).
    QMPlaylistEntry();
    // `source` set, then readTags(false): what the user adds.
    explicit QMPlaylistEntry(std::string source);

    QMPlaylistEntry(const QMPlaylistEntry&) = delete;
    QMPlaylistEntry& operator=(const QMPlaylistEntry&) = delete;

    // Reads length and texts from the file's tags (UTF-8); with
    // fillMissingOnly only fields that are still missing. The ReplayGain
    // values and the disc and track numbers are always read again. A title still
    // empty afterwards comes from the file name in `source`.
    void readTags(bool fillMissingOnly);
    // The last step of readTags alone: a title still empty comes from the
    // file name in `source` (the text after the last separator, up to its
    // last "."). Reads no file.
    void titleFromName();

    std::string source;    // path or stream address, the bytes as given
    std::string title;
    std::string infoLine;  // "artist - album", or the artist alone
    std::string artist;
    std::string album;
    double length = 0.0;   // seconds; 0 when unknown
    // The disc and the track number from the tags ("2/3" is 2), read by
    // every readTags (a playlist file does not keep them); 0 when unknown.
    std::int32_t discNumber = 0;
    std::int32_t trackNumber = 0;
    // The file's ReplayGain tags, read by every readTags (a playlist file
    // does not keep them); empty for an address.
    QMReplayGain replayGain;
    bool active = false;
    std::unique_ptr<std::uint8_t[]> coverArt;  // embedded picture, as stored
    std::int32_t coverArtSize = 0;             // bytes at coverArt; 0: none yet
    std::string separator = "/";
    // Why the entry did not play the last time the player started it: None
    // until then, and from each start until its stream fails. Kept in
    // memory only.
    QMStreamFailure failure = QMStreamFailure::None;
    // An internet radio station's song now playing while the player plays
    // it (its row shows them in place of the entry's texts); empty
    // otherwise. Kept in memory only: a saved station is its address and
    // its name.
    std::string songTitle;
    std::string songArtist;
};
