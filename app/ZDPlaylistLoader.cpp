#include "app/ZDPlaylistLoader.h"

#include <pthread.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <utility>

#include "app/playlist_sources.h"
#include "player/QMPlayer.h"
#include "core/QMSource.h"
#include "core/QMTagReader.h"
#include "storage/QMRemotePlaylist.h"

struct ZDPlaylistLoader::Request {
    enum class Kind { Sources, CommandLine, PlaylistFile, Store, SessionPlaylist };

    Request(Kind k, std::vector<std::string> i, bool audioOnly = false)
        : kind(k), audioFilesOnly(audioOnly), items(std::move(i)) {}

    bool cancelRequested() const { return control.cancel.load(std::memory_order_relaxed); }

    const Kind kind;
    // CommandLine: a plain file is taken only with an audio file type.
    const bool audioFilesOnly;
    // The sources, the arguments, or the one playlist file; the worker's
    // alone once the request is queued.
    std::vector<std::string> items;
    // `cancel` is set by the main thread and read by the worker and the tag
    // threads; nothing else of it changes once the request is queued.
    QMTagReadControl control;

    // Main thread only.
    EntriesReceiver onEntries;
    PlaylistReceiver onPlaylist;
    StoreReceiver onStore;
    SessionReceiver onSession;
    bool cancelled = false;  // no receiver runs any more
};

ZDPlaylistLoader::ZDPlaylistLoader(QObject* parent) : QObject(parent) {}

ZDPlaylistLoader::~ZDPlaylistLoader() {
    shutdown();
}

void ZDPlaylistLoader::addSources(std::vector<std::string> sources, EntriesReceiver receiver) {
    auto request = std::make_shared<Request>(Request::Kind::Sources, std::move(sources));
    request->onEntries = std::move(receiver);
    enqueue(std::move(request));
}

void ZDPlaylistLoader::addCommandLine(std::vector<std::string> arguments, EntriesReceiver receiver) {
    auto request = std::make_shared<Request>(Request::Kind::CommandLine, std::move(arguments));
    request->onEntries = std::move(receiver);
    enqueue(std::move(request));
}

void ZDPlaylistLoader::addDropped(std::vector<std::string> sources, EntriesReceiver receiver) {
    auto request = std::make_shared<Request>(Request::Kind::CommandLine, std::move(sources), true);
    request->onEntries = std::move(receiver);
    enqueue(std::move(request));
}

void ZDPlaylistLoader::addFolder(std::string folder, EntriesReceiver receiver) {
    // Read as a dropped path is: a folder is walked as the command line walks it.
    auto request = std::make_shared<Request>(Request::Kind::CommandLine, std::vector<std::string>{std::move(folder)},
                                             true);
    request->onEntries = std::move(receiver);
    enqueue(std::move(request));
}

void ZDPlaylistLoader::loadPlaylistFile(std::string path, PlaylistReceiver receiver) {
    auto request =
        std::make_shared<Request>(Request::Kind::PlaylistFile, std::vector<std::string>{std::move(path)});
    request->onPlaylist = std::move(receiver);
    enqueue(std::move(request));
}

void ZDPlaylistLoader::readStore(std::string path, StoreReceiver receiver) {
    auto request = std::make_shared<Request>(Request::Kind::Store, std::vector<std::string>{std::move(path)});
    request->onStore = std::move(receiver);
    enqueue(std::move(request));
}

void ZDPlaylistLoader::loadSessionPlaylist(std::string folder, SessionReceiver receiver) {
    auto request = std::make_shared<Request>(Request::Kind::SessionPlaylist,
                                             std::vector<std::string>{std::move(folder)});
    request->onSession = std::move(receiver);
    enqueue(std::move(request));
}

void ZDPlaylistLoader::cancel(Scope scope) {
    for (const std::shared_ptr<Request>& request : requests_) {
        if (request->kind == Request::Kind::Store) continue;
        if (scope == Scope::PlaylistFiles && request->kind != Request::Kind::PlaylistFile) continue;
        request->cancelled = true;
        request->control.cancel.store(true, std::memory_order_relaxed);
    }
}

void ZDPlaylistLoader::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    for (const std::shared_ptr<Request>& request : requests_) {
        request->cancelled = true;
        request->control.cancel.store(true, std::memory_order_relaxed);
    }
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();  // never started
    }
    wake_.notify_all();
    // The request in progress sees its cancel at the next file.
    if (worker_.joinable()) worker_.join();
    const bool wasBusy = !requests_.empty();
    requests_.clear();
    if (wasBusy) emit busyChanged(false);
}

void ZDPlaylistLoader::enqueue(std::shared_ptr<Request> request) {
    if (shutDown_) return;
    const bool wasIdle = requests_.empty();
    requests_.push_back(request);
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(request));
    }
    wake_.notify_one();
    if (wasIdle) emit busyChanged(true);
    startWorker();
}

void ZDPlaylistLoader::startWorker() {
    if (worker_.joinable()) return;
    try {
        worker_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "halyard-load");
            workerLoop();
        });
    } catch (const std::system_error&) {
        // No thread to be had: the queue is read here, as a blocking call
        // would read it; the results still arrive through the event loop.
        for (;;) {
            std::shared_ptr<Request> request;
            {
                const std::lock_guard lock(mutex_);
                if (queue_.empty()) return;
                request = std::move(queue_.front());
                queue_.pop_front();
            }
            run(request);
            QMetaObject::invokeMethod(
                this, [this, request = std::move(request)] { finished(request); }, Qt::QueuedConnection);
        }
    }
}

void ZDPlaylistLoader::workerLoop() {
    for (;;) {
        std::shared_ptr<Request> request;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            request = std::move(queue_.front());
            queue_.pop_front();
        }
        run(request);
        // Hand-off: the worker's reference goes to the main thread with the
        // news, so a request is only ever destroyed there.
        QMetaObject::invokeMethod(
            this, [this, request = std::move(request)] { finished(request); }, Qt::QueuedConnection);
    }
}

void ZDPlaylistLoader::finished(const std::shared_ptr<Request>& request) {
    const auto it = std::find(requests_.begin(), requests_.end(), request);
    if (it == requests_.end()) return;  // dropped by shutdown()
    requests_.erase(it);
    if (requests_.empty()) emit busyChanged(false);
}

// Worker thread: one request's entries on their way to the main thread.
struct ZDPlaylistLoader::Output {
    Entries ready;                    // read, not handed over yet
    std::size_t slice = kFirstSlice;  // sources in the next slice
};

void ZDPlaylistLoader::run(const std::shared_ptr<Request>& request) {
    if (request->cancelRequested()) return;
    Output out;
    switch (request->kind) {
        case Request::Kind::Sources: {
            std::vector<std::string> pending;
            for (std::string& source : request->items) {
                if (request->cancelRequested()) return;
                if (isInternetStreamAddress(source)) {
                    addAddress(request, std::move(source), pending, out);
                } else {
                    pending.push_back(std::move(source));
                }
                readSources(request, pending, false, out);
            }
            readSources(request, pending, true, out);
            deliver(request, out);
            break;
        }

        case Request::Kind::CommandLine: {
            std::vector<std::string> pending;
            for (std::string& argument : request->items) {
                if (request->cancelRequested()) return;
                if (argument.empty()) continue;
                if (isInternetStreamAddress(argument)) {
                    addAddress(request, std::move(argument), pending, out);
                } else {
                    namespace fs = std::filesystem;
                    std::error_code ec;
                    fs::path path = fs::weakly_canonical(fs::absolute(argument, ec), ec);
                    if (ec) path = argument;
                    if (fs::is_directory(path, ec)) {
                        for (std::string& file :
                             audioFilesInFolder(path.string(), &request->control.cancel)) {
                            pending.push_back(std::move(file));
                        }
                    } else if (hasPlaylistFileType(path.string()) && fs::is_regular_file(path, ec)) {
                        // What came before it goes first.
                        readSources(request, pending, true, out);
                        if (request->cancelRequested()) return;
                        std::unique_ptr<QMPlaylist> loaded =
                            QMPlayer::loadPlaylistFile(path.string(), &request->control);
                        sourcesRead_.fetch_add(loaded->entries.size(), std::memory_order_relaxed);
                        for (auto& entry : loaded->entries) out.ready.push_back(std::move(entry));
                        if (out.ready.size() >= out.slice) deliver(request, out);
                        continue;
                    } else if (!request->audioFilesOnly) {
                        pending.push_back(path.string());  // the stream says why if it does not play
                    } else if (hasAudioFileType(argument) && fs::is_regular_file(path, ec)) {
                        pending.push_back(path.string());  // by its name as given, as a folder's files
                    }
                }
                readSources(request, pending, false, out);
            }
            readSources(request, pending, true, out);
            deliver(request, out);
            break;
        }

        case Request::Kind::PlaylistFile: {
            std::unique_ptr<QMPlaylist> loaded =
                QMPlayer::loadPlaylistFile(request->items.front(), &request->control);
            sourcesRead_.fetch_add(loaded->entries.size(), std::memory_order_relaxed);
            if (request->cancelRequested()) return;
            auto result = std::make_shared<std::unique_ptr<QMPlaylist>>(std::move(loaded));
            QMetaObject::invokeMethod(
                this,
                [request, result] {
                    if (!request->cancelled && request->onPlaylist) request->onPlaylist(std::move(*result));
                },
                Qt::QueuedConnection);
            break;
        }

        case Request::Kind::Store: {
            // Hand-off: the contents go to the main thread whole, where the
            // store adopts them.
            auto contents = std::make_shared<QMInternalPlaylistManager::Contents>(
                QMInternalPlaylistManager::read(request->items.front()));
            if (request->cancelRequested()) return;
            QMetaObject::invokeMethod(
                this,
                [request, contents] {
                    if (!request->cancelled && request->onStore) request->onStore(std::move(*contents));
                },
                Qt::QueuedConnection);
            break;
        }

        case Request::Kind::SessionPlaylist: {
            std::unique_ptr<QMPlaylist> loaded;
            const QMSessionFile::Outcome outcome =
                QMSessionFile::readPlaylist(request->items.front(), loaded, &request->control);
            sourcesRead_.fetch_add(loaded->entries.size(), std::memory_order_relaxed);
            if (request->cancelRequested()) return;
            auto result = std::make_shared<std::unique_ptr<QMPlaylist>>(std::move(loaded));
            QMetaObject::invokeMethod(
                this,
                [request, outcome, result] {
                    if (!request->cancelled && request->onSession) request->onSession(outcome, std::move(*result));
                },
                Qt::QueuedConnection);
            break;
        }
    }
}

void ZDPlaylistLoader::addAddress(const std::shared_ptr<Request>& request, std::string address,
                                   std::vector<std::string>& pending, Output& out) {
    // What came before it shows while the address is asked what it is.
    readSources(request, pending, true, out);
    deliver(request, out);
    if (request->cancelRequested()) return;
    QMRemotePlaylist::Options options;
    options.cancel = &request->control.cancel;
    Entries listed = QMRemotePlaylist::expand(address, options);
    if (request->cancelRequested()) return;
    if (listed.empty()) {
        pending.push_back(std::move(address));  // the stream says why if it does not play
        return;
    }
    sourcesRead_.fetch_add(1, std::memory_order_relaxed);
    for (auto& entry : listed) out.ready.push_back(std::move(entry));
    if (out.ready.size() >= out.slice) deliver(request, out);
}

void ZDPlaylistLoader::readSources(const std::shared_ptr<Request>& request, std::vector<std::string>& pending,
                                   bool all, Output& out) {
    std::size_t start = 0;
    while (!request->cancelRequested()) {
        const std::size_t size = out.slice;
        const std::size_t left = pending.size() - start;
        if (left == 0 || (!all && left < size)) break;
        const std::size_t n = std::min(size, left);
        const auto from = pending.begin() + static_cast<std::ptrdiff_t>(start);
        const std::vector<std::string> slice(std::make_move_iterator(from),
                                             std::make_move_iterator(from + static_cast<std::ptrdiff_t>(n)));
        start += n;
        Entries entries = QMTagReader::makeEntries(slice, &request->control);
        sourcesRead_.fetch_add(n, std::memory_order_relaxed);
        for (auto& entry : entries) out.ready.push_back(std::move(entry));
        if (out.ready.size() >= size) deliver(request, out);
    }
    if (request->cancelRequested()) {
        pending.clear();
    } else {
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(start));
    }
}

void ZDPlaylistLoader::deliver(const std::shared_ptr<Request>& request, Output& out) {
    if (out.ready.empty() || request->cancelRequested()) return;
    auto slice = std::make_shared<Entries>(std::move(out.ready));
    out.ready.clear();
    out.slice = kSlice;
    QMetaObject::invokeMethod(
        this,
        [request, slice] {
            if (!request->cancelled && request->onEntries) request->onEntries(std::move(*slice));
        },
        Qt::QueuedConnection);
}
