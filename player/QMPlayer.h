// The facade of the playback core: owns the current playlist and the stream
// of the entry that plays, plays, pauses, steps, and advances at the end of
// each track.
//
// Threads: every operation runs on the main thread. The end sync of a stream
// runs on the audio library's callback thread; it only hands the advance to
// the main thread through the posting function given at construction. The
// posted work names the stream and the end sync that fired, and is dropped
// when that stream is no longer the player's or has been given a new end sync
// since (it was rewound), so an end that races a click on next or previous
// never skips or restarts a track.
//
// Gapless advance: in the last seconds of a local file (a near-end sync of
// the library, handed to the main thread like the end), the player opens the
// stream of the entry that will follow, as next() would choose it, and
// queues it in the library to start at the frame after the current stream's
// last one (HALYARD_ChannelQueueNext). When the end of the current stream has
// been heard, that stream is already playing: the player adopts it as
// `stream` and does everything playCurrent does after opening. Every change
// in between (stepping, choosing an entry, a new, cleared or rearranged
// playlist, pause, seek) frees the queued stream before any of it is heard,
// and queues again what then follows when the change leaves it playing in
// its last seconds. Internet streams are never queued, nor queued behind.
//
// Entries that cannot be played: every start that fails (at once, as a file
// that cannot be opened, or later, as an address the server refuses, which
// the library's failure sync reports) notes why on its entry. With
// skipUnplayable on, the player then goes on in the direction it was going
// (next and the end of a track forward, previous backward) to the next entry
// that plays; a queued follower that fails is passed over the same way
// before the join. After a whole lap without an entry that plays it stays on
// the last one. A chosen entry (playCurrent()) is not passed.
//
// Order: next, the end's advance and what is queued follow the play order
// (QMPlayOrder): the queue of entries to play next, then the playlist's
// order or, under shuffle, the shuffled lap; at the end of a track the
// repeat mode decides (all: round again; one: the track again, queued as any
// follower; off: after the last entry the first is made current, unplayed).
// Previous under shuffle goes back through the entries played.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/QMPlayOrder.h"
#include "core/playback_defaults.h"
#include "core/QMPlaylist.h"
#include "core/QMStream.h"
#include "audio_api/audio_library.h"

class QMPlaylistFileFactory;
class QMInternalPlaylistManager;
struct QMTagReadControl;

class QMPlayer {
public:
    // Hands a piece of work to the main thread. Called from the audio
    // library's callback thread; must not block.
    using PostToMain = std::function<void(std::function<void()>)>;

    // Registers the player as the process's player and initialises the
    // audio library. There is one player per process.
    explicit QMPlayer(PostToMain postToMain);
    // Unregisters, frees the stream and closes the audio library; work
    // still queued for it is dropped when it runs.
    ~QMPlayer();
    QMPlayer(const QMPlayer&) = delete;
    QMPlayer& operator=(const QMPlayer&) = delete;

    // Which way the player is going when it starts an entry: a chosen entry
    // (None), next and the end of a track (Forward), previous (Backward).
    enum class Travel { None, Forward, Backward };

    // Plays the current entry, the one chosen (Travel::None).
    void playCurrent();
    // Plays the current entry on the way `travel`: with skipUnplayable on and
    // a direction, an entry that does not play is passed for the next one
    // that way.
    void playCurrent(Travel travel);
    // Makes the current entry's stream ready at `seconds` (a position
    // outside its length: its start) without playing anything: play() then starts
    // it there. The window learns of it as of a start (the song-changed
    // flag). An internet stream is not opened, as it would connect: its
    // entry is made current and play() starts it.
    void cueCurrent(double seconds);
    void play();
    void pause();
    // Pauses at once (no fade) and rewinds to the start; play() starts the
    // track from there. Without a stream nothing happens.
    void stop();
    bool isPlaying() const;
    void next();
    void previous();
    void setVolume(float value);
    void setBalance(float value);
    // The ReplayGain mode (off for a new player): the playing and the queued
    // stream take their entry's factor at once, every stream opened later
    // before it is mixed.
    void setReplayGainMode(QMReplayGainMode mode);
    QMReplayGainMode replayGainMode() const { return replayGainMode_; }
    void setPlaylist(std::unique_ptr<QMPlaylist> newPlaylist);
    void clearPlaylist();
    bool takeSongChanged();
    // When the playing address's own texts (an MP3's ID3v2 tag, a
    // container's metadata) have arrived since it started, they become the
    // stream's and its entry's title, artist and album (and the entry's info
    // line): true then, once per stream. The window asks at its slow tick. A
    // local file's texts are its tags, read when it was added.
    bool takeStreamTexts();
    // A station's song changed since the last call (the stream's songTitle
    // and songArtist, and those of the entry it plays, in memory only): true
    // once per change. The window and the command line ask as they ask
    // takeSongChanged, and show it as a change of track.
    bool takeSongTitleChanged() { return songTitleChanged_.exchange(false, std::memory_order_acq_rel); }
    // Moves the stream to `seconds` (the seek slider).
    void seek(double seconds);
    // Removes the entries at `indices` of the playlist
    // (QMPlaylist::removeEntries). The stream of a removed entry plays on,
    // and the entry that followed it plays after it; a stream queued for a
    // removed entry is freed unheard, and what follows now is queued.
    void removeEntries(const std::vector<std::int64_t>& indices);

    // The repeat mode (all for a new player) and shuffle (off): what follows
    // changes at once, the queued follower with it.
    void setRepeatMode(QMRepeatMode mode);
    QMRepeatMode repeatMode() const { return order_.repeat; }
    // On: a shuffled lap starts at the entry playing. Off: the playlist's
    // order goes on from the entry playing.
    void setShuffle(bool on);
    bool shuffle() const { return order_.shuffle(); }
    // Puts the entries at `indices` (in that order; those outside the
    // playlist and those queued already are left out) at the end of the
    // queue of entries to play next, before the rest of the order. The
    // queue empties as it plays, and a new or cleared playlist empties it.
    void playNext(const std::vector<std::int64_t>& indices);
    // The entry's place in that queue (1 plays first), or 0.
    std::size_t queuePlace(const QMPlaylistEntry* entry) const { return order_.queuePlace(entry); }
    const QMPlayOrder& order() const { return order_; }

    // Whether the player goes past entries it cannot play (see above); off,
    // it stays on the entry that failed, silent, until the user moves on.
    bool skipUnplayable = false;
    // The last entry the player went past because it did not play: its
    // title and why; `serial` counts them (0: none yet), so a front can tell
    // each from the one before.
    struct Skipped {
        std::uint64_t serial = 0;
        std::string title;
        QMStreamFailure failure = QMStreamFailure::None;
    };
    const Skipped& lastSkipped() const { return lastSkipped_; }
    // Counts the changes of the entries' `failure` (noted or cleared), so
    // that a front showing them knows when to draw them again.
    std::uint64_t failureChanges() const { return failureChanges_; }

    // How long before the end of a local file the stream that follows it is
    // opened and queued. Long enough for a busy main thread and a sleeping
    // disk, short enough that a change of mind rarely meets a queued stream.
    static constexpr double kQueueLeadSeconds = 5.0;
    // The stream queued to start when `stream` ends, or nullptr.
    const QMStream* queuedStream() const { return queued_.get(); }
    // Whether the first entry is queued behind the last one, as the playlist
    // repeats. A front that stops after the last entry clears it.
    bool queueAcrossWrap = true;

    // Playlist commands (player/player_playlist_commands.cpp).
    void setInternalPlaylistStoragePath(const std::string& path);
    void openPlaylistFile(const std::string& path);
    // Writes the current playlist to `path` and registers the file in the
    // store (under its name; an untitled playlist takes its file's name
    // first), which is written. false, with why in `reason` when given, when
    // the file could not be written: then the playlist, the file that was at
    // `path` and the store are as they were.
    bool savePlaylistFile(const std::string& path, std::string* reason = nullptr);
    void selectInternalPlaylist(std::int32_t index);
    // Main thread: writes the store (merged with the file on the disk, see
    // QMInternalPlaylistManager::save); a failure is logged, and its reason
    // given in `reason`.
    bool saveStore(std::string* reason = nullptr);

    // The two opening commands in two steps, for a caller that must not wait
    // for thousands of files to be read (the window): the load, on any
    // thread, then its adoption, on the main thread. openPlaylistFile(path)
    // is adoptPlaylistFile(loadPlaylistFile(path), path).
    //
    // Any thread: reads the playlist file and its entries' tags (on the
    // machine's cores); touches nothing of any player.
    static std::unique_ptr<QMPlaylist> loadPlaylistFile(const std::string& path,
                                                        const QMTagReadControl* control = nullptr);
    // Main thread: the loaded playlist becomes the player's (and starts its
    // current entry, if it has one), and the file is registered in the
    // store under the playlist's name (an untitled playlist is named after
    // its file first), and the store is written.
    void adoptPlaylistFile(std::unique_ptr<QMPlaylist> loaded, const std::string& path);
    // Main thread: the file that selectInternalPlaylist(index) would open,
    // or false when it would open nothing (the store's current index, or
    // outside the store).
    bool internalPlaylistToOpen(std::int32_t index, std::string& path) const;
    // Main thread: the rest of selectInternalPlaylist(index) with the
    // playlist loaded from `path`. Dropped, and false, when the store no
    // longer holds `path` at `index` or has made it current meanwhile.
    bool adoptInternalPlaylist(std::int32_t index, const std::string& path,
                               std::unique_ptr<QMPlaylist> loaded);

    // The end sync of every stream the player starts (callback thread).
    static void onStreamEnd(HSYNC sync, DWORD channel, DWORD data, void* user);
    // The near-end sync of every local file the player starts (callback
    // thread); handed to the main thread with the same stale rules.
    static void onStreamNearEnd(HSYNC sync, DWORD channel, DWORD data, void* user);
    // The failure sync of every stream the player starts or queues
    // (callback thread); handed to the main thread with the same stale rules.
    static void onStreamFailure(HSYNC sync, DWORD channel, DWORD data, void* user);
    static void onStreamTitle(HSYNC sync, DWORD channel, DWORD data, void* user);
    // The process's player, or nullptr.
    static QMPlayer* registered();

    // Where a new player's volume and balance stand.
    static constexpr float kStartVolume = kPlaybackStartVolume;
    static constexpr float kStartBalance = kPlaybackStartBalance;
    float volume = kStartVolume;
    float balance = kStartBalance;
    std::unique_ptr<QMPlaylistFileFactory> playlistFileFactory;
    std::unique_ptr<QMPlaylist> playlist;
    std::unique_ptr<QMStream> stream;
    std::unique_ptr<QMInternalPlaylistManager> internalPlaylistManager;
    std::atomic<bool> songChanged{false};

private:
    // Main thread: the advance for the stream whose handle ended, reported
    // by the end sync `sync`.
    void handleStreamEnd(HSTREAM ended, HSYNC sync);
    // Callback thread: posts `handle` of the stream and sync that fired to
    // the main thread, where it runs if the player is still there.
    static void postFromCallback(HSTREAM channel, HSYNC sync, void (QMPlayer::*handle)(HSTREAM, HSYNC));
    void handleStreamNearEnd(HSTREAM stream, HSYNC sync);
    void handleStreamFailure(HSTREAM failed, HSYNC sync);
    void handleStreamTitle(HSTREAM stream, HSYNC sync);
    // The playing station's song, when it changed, into the stream and its
    // entry (songTitleChanged_ raised).
    void takeSong();
    // The song of the entry the stream played, cleared as another starts.
    void forgetSong();
    // Opens the current entry as `stream` (what playCurrent did before it
    // learnt to pass entries).
    void openCurrent();
    // Where `entry` stands in the playlist, or -1.
    std::int64_t indexOf(const QMPlaylistEntry* entry) const;
    // Makes `entry` current; false when it is not in the playlist.
    bool selectEntry(const QMPlaylistEntry* entry);
    // Select the entry a step forward (the order's next) or back (under
    // shuffle the entry played before, else the preceding one) starts;
    // false when there is none.
    bool stepForward();
    bool stepBack();
    // The end of the track with nothing joined to it: what the repeat mode
    // and the order say follows is played, or, after the last entry with
    // repeat off, made current and left unplayed.
    void advanceAtEnd();
    // The player's order learns of a change of the playlist's entries.
    void syncOrder();
    // `stream` did not play: notes why on its entry and, while skipping on
    // the way of travel_ short of a whole lap, opens the next entry that way
    // (true). false: the player stays on it.
    bool passFailed();
    // Passes entries whose stream failed as it was created, one after
    // another (no recursion however many there are).
    void passFailures();
    void noteFailure(QMPlaylistEntry& entry, QMStreamFailure failure);
    // The queued stream failed before its start: noted, freed, and (while
    // skipping) the entry after it queued instead.
    void queuedFailed();
    void restartCurrent();
    // Frees the stream (and a queued one) and, when the playlist has a
    // current entry, puts a new, unopened stream with its texts in its
    // place; that entry, or nullptr (no stream then).
    QMPlaylistEntry* replaceStreamForCurrent();
    void stopAtEnd();
    // Replaces the end sync of `stream` with a new one.
    void rearmEndSync();
    // Replaces the near-end sync of `stream` (local files) with a new one;
    // the stream is no longer in its last seconds until that fires.
    void rearmNearEndSync();
    // The rest of playCurrent once `stream` plays the current entry, whose
    // `source` it opened at the player's volume and balance: syncs, the
    // active flag, the song-changed flag.
    void startedCurrent(QMPlaylistEntry& entry);

    // Gapless advance (main thread).
    // The entry to queue now, or nullptr: the one next() would choose, when
    // `stream` is a local file playing its last seconds.
    QMPlaylistEntry* entryToQueue() const;
    // Queues entryToQueue() unless it is queued already; frees what no longer
    // follows.
    void refreshQueue();
    // Frees the queued stream (nothing of it heard).
    void cancelQueue();
    // When the queued stream has started being heard (the end of `stream`
    // has, and its callback is still on its way), adopts it, so that what
    // the caller does next applies to the track being heard.
    void settleHandOff();
    bool handOffHeard() const;
    // The playlist's change handler: frees a queued stream that no longer
    // follows, and has what follows now queued.
    void playlistChanged();
    // The queued stream becomes `stream`, its entry the current one.
    void adoptQueued();
    void installPlaylist(std::unique_ptr<QMPlaylist> newPlaylist);

    PostToMain postToMain_;
    QMPlayOrder order_;
    // The entries the order knew at its last sync (entries are added or
    // removed, never both, by one change of the playlist).
    std::int64_t orderCount_ = 0;
    // `stream` was made ready (cued), not started: the order learns of it
    // when it plays.
    bool cuedUnnoted_ = false;
    // The end sync registered last on `stream`; an end posted by any other
    // sync is stale. Main thread only.
    QMReplayGainMode replayGainMode_ = QMReplayGainMode::Off;
    HSYNC endSync_ = 0;
    // The near-end sync registered last on `stream` (0: none), and whether
    // it has fired: `stream` plays its last seconds.
    HSYNC nearEndSync_ = 0;
    bool nearEnd_ = false;
    bool streamIsLocal_ = false;
    // The stream queued behind `stream`, and the entry it plays.
    std::unique_ptr<QMStream> queued_;
    QMPlaylistEntry* queuedEntry_ = nullptr;
    HSYNC queuedEndSync_ = 0;
    // The failure syncs of `stream` and of the queued stream.
    HSYNC failureSync_ = 0;
    HSYNC titleSync_ = 0;  // the song title sync of an internet stream
    std::atomic<bool> songTitleChanged_{false};
    HSYNC queuedFailureSync_ = 0;
    // The entry `stream` plays, while it is in the playlist (nullptr once
    // removed, or after the playlist was replaced).
    QMPlaylistEntry* streamEntry_ = nullptr;
    // The way the player is going, and how many entries in a row have not
    // played on it.
    Travel travel_ = Travel::None;
    std::int64_t failedInARow_ = 0;
    // Entries whose queued stream failed in the current last seconds (not
    // queued again then), and the skip to report when the one queued after
    // them is adopted.
    std::vector<const QMPlaylistEntry*> queueFailed_;
    Skipped queuedSkip_;
    Skipped lastSkipped_;
    std::uint64_t failureChanges_ = 0;
    // While the player changes its own playlist: its change handler waits
    // for the player to finish.
    bool changing_ = false;
    bool refreshPosted_ = false;
};
