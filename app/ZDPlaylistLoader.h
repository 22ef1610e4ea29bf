// The slow part of changing the playlist, away from the main thread: the
// entries of added sources with their tags, the folders and playlist files
// of the command line and of drops onto the window, playlist files being
// opened, and the last session's playlist. Requests run one after
// another, in the order they were made, on a worker thread of the loader's
// own; each hands its results to the main thread, where the receiver given
// with the request takes them, in order. Sources are read in slices, so a
// long list arrives slice by slice (the table fills while the rest is read).
// An http(s) address that is added is asked what it answers first: a
// station's list of entries (.pls, .xspf, .m3u) gives its entries in its
// place (storage/QMRemotePlaylist); the network is waited on here too,
// never on the main thread.
//
// Threads: every member function is called on the main thread, and every
// receiver runs there (Qt's queued invocation on this object). The worker
// thread ("halyard-load") touches only the request it runs: its sources, its
// QMTagReadControl and the entries and playlists it makes; the tag reading
// fans out onto QMTagReader's "halyard-tags" threads. No Qt object, no
// player and no receiver is touched off the main thread.
//
// Cancelling a request stops its reading at the next file (each tag thread
// finishes the file it reads) and drops whatever it has not delivered yet:
// once cancel() has returned, none of its receivers runs again.
#pragma once

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/QMPlaylist.h"
#include "core/QMPlaylistEntry.h"
#include "storage/QMInternalPlaylistManager.h"
#include "storage/QMSessionFile.h"

class ZDPlaylistLoader : public QObject {
    Q_OBJECT
public:
    using Entries = std::vector<std::unique_ptr<QMPlaylistEntry>>;
    // Main thread: one slice of a request's entries, in order (never empty).
    using EntriesReceiver = std::function<void(Entries)>;
    // Main thread: the loaded playlist (always one; empty when the file
    // could not be read).
    using PlaylistReceiver = std::function<void(std::unique_ptr<QMPlaylist>)>;
    // Main thread: what the store file held.
    using StoreReceiver = std::function<void(QMInternalPlaylistManager::Contents)>;
    // Main thread: the last session's playlist (always one; empty when the
    // file was missing or damaged) and how its file was found.
    using SessionReceiver = std::function<void(QMSessionFile::Outcome, std::unique_ptr<QMPlaylist>)>;

    // Sources per slice: the first slice of a request is small, so that its
    // first entries show (and the command line's first plays) at once; the
    // later ones are large, since each slice waits for its slowest file
    // and starts the tag threads anew (2,000 warm files took about a
    // quarter longer in slices of 1024 than in one batch, about twice as
    // long in slices of 256).
    static constexpr std::size_t kFirstSlice = 32;
    static constexpr std::size_t kSlice = 1024;

    // What a cancel reaches.
    enum class Scope {
        Everything,     // every request made so far
        PlaylistFiles,  // only the playlist files being opened
    };

    explicit ZDPlaylistLoader(QObject* parent = nullptr);
    // shutdown().
    ~ZDPlaylistLoader() override;

    // Entries for `sources` (paths and stream addresses, as given), each as
    // QMPlaylistEntry(source) makes it, in slices; an address that answers
    // a station's list gives that list's entries.
    void addSources(std::vector<std::string> sources, EntriesReceiver receiver);
    // Entries for the command line's arguments, in slices: a stream address
    // as given (or the entries of the station's list it answers); a folder's audio files in name order (audioFilesInFolder);
    // a playlist file's entries (their tags read as its reader reads them);
    // any other path made absolute, with symbolic links resolved.
    void addCommandLine(std::vector<std::string> arguments, EntriesReceiver receiver);
    // Entries for what was dropped onto the window (absolute paths and
    // stream addresses), read as the command line's arguments, except that
    // a path that is neither a folder nor a playlist file is taken only
    // when it is a regular file of an audio file type (hasAudioFileType):
    // a drop of a whole selection leaves out its pictures and notes.
    void addDropped(std::vector<std::string> sources, EntriesReceiver receiver);
    // Entries for the audio files of `folder` and the folders in it, in name
    // order (audioFilesInFolder), in slices: a folder of the command line.
    void addFolder(std::string folder, EntriesReceiver receiver);
    // The playlist file at `path` (QMPlayer::loadPlaylistFile).
    void loadPlaylistFile(std::string path, PlaylistReceiver receiver);
    // The store of playlists at `path` (QMInternalPlaylistManager::read): a
    // store of many thousand names is read without holding up the window.
    // Only shutdown() cancels it; what is asked after it arrives after it.
    void readStore(std::string path, StoreReceiver receiver);
    // The playlist of the session kept in `folder`
    // (QMSessionFile::readPlaylist).
    void loadSessionPlaylist(std::string folder, SessionReceiver receiver);

    // Cancels the requests made so far that `scope` names (never a read of
    // the store).
    void cancel(Scope scope = Scope::Everything);
    // Cancels everything and ends the worker thread: waits until it has
    // finished the files its threads are reading (one per thread), never
    // for the rest of a request. Later requests are dropped. Called when
    // the application quits.
    void shutdown();

    // Whether a request is not finished yet.
    bool isBusy() const { return !requests_.empty(); }
    // How many sources the worker has made entries for, over all requests
    // (those skipped after a cancel included): how far the reading got.
    std::size_t sourcesRead() const { return sourcesRead_.load(std::memory_order_relaxed); }

signals:
    // Main thread: the first request was made, or the last finished.
    void busyChanged(bool busy);

private:
    struct Request;
    struct Output;

    void enqueue(std::shared_ptr<Request> request);
    void startWorker();
    void workerLoop();
    // Worker thread: the request carried out.
    void run(const std::shared_ptr<Request>& request);
    // Worker thread: entries made for the pending sources, slice by slice
    // (with `all`, also a last short slice), and handed over whenever a
    // slice's worth is ready.
    void readSources(const std::shared_ptr<Request>& request, std::vector<std::string>& pending, bool all,
                     Output& out);
    // Worker thread: an http(s) address added (by addSources, the command
    // line, a drop): the entries of the station's list it answers
    // (QMRemotePlaylist, fetched here, the request's cancel ending the
    // fetch), else the address itself, into `pending`. What was pending
    // before it is read and handed over first.
    void addAddress(const std::shared_ptr<Request>& request, std::string address, std::vector<std::string>& pending,
                    Output& out);
    // Worker thread: what is ready goes to the request's receiver.
    void deliver(const std::shared_ptr<Request>& request, Output& out);
    // Main thread: the request is done with.
    void finished(const std::shared_ptr<Request>& request);

    // Main thread only: the requests not finished yet, oldest first.
    std::vector<std::shared_ptr<Request>> requests_;
    bool shutDown_ = false;

    // Shared with the worker, under mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Request>> queue_;
    bool stopping_ = false;

    std::thread worker_;  // started with the first request, joined by shutdown()
    std::atomic<std::size_t> sourcesRead_{0};
};
