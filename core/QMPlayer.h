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
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/QMPlaylist.h"
#include "core/QMStream.h"
#include "core/audio_library.h"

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

    void playCurrent();
    void play();
    void pause();
    bool isPlaying() const;
    void next();
    void previous();
    void setVolume(float value);
    void setBalance(float value);
    void setPlaylist(std::unique_ptr<QMPlaylist> newPlaylist);
    void clearPlaylist();
    bool takeSongChanged();

    // Playlist commands (storage/player_playlist_commands.cpp).
    void setInternalPlaylistStoragePath(const std::string& path);
    void openPlaylistFile(const std::string& path);
    void savePlaylistFile(const std::string& path);
    void selectInternalPlaylist(std::int32_t index);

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
    // store, which is written.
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
    // The process's player, or nullptr.
    static QMPlayer* registered();

    float volume = 0.5f;
    float balance = 0.0f;
    std::unique_ptr<QMPlaylistFileFactory> playlistFileFactory;
    std::unique_ptr<QMPlaylist> playlist;
    std::unique_ptr<QMStream> stream;
    std::unique_ptr<QMInternalPlaylistManager> internalPlaylistManager;
    std::atomic<bool> songChanged{false};

private:
    // Main thread: the advance for the stream whose handle ended, reported
    // by the end sync `sync`.
    void handleStreamEnd(HSTREAM ended, HSYNC sync);
    void restartCurrent();
    void stopAtEnd();
    // Replaces the end sync of `stream` with a new one.
    void rearmEndSync();
    // Hands the advance for the end of `ended`, reported by `sync`, to the
    // main thread (any thread).
    void postStreamEnd(HSTREAM ended, HSYNC sync);

    PostToMain postToMain_;
    // The end sync registered last on `stream`; an end posted by any other
    // sync is stale. Main thread only.
    HSYNC endSync_ = 0;
};
