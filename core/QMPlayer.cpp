#include "core/QMPlayer.h"

#include <thread>
#include <utility>

#include "artwork/extract_cover_art.h"
#include "storage/QMInternalPlaylistManager.h"
#include "storage/QMPlaylistFileFactory.h"

namespace {

// The process's player, for the end sync, which carries no context. Written
// on the main thread at construction and destruction, read by the callback
// thread.
std::atomic<QMPlayer*> registeredPlayer{nullptr};

// End callbacks between looking the player up and handing their work over.
// The destructor waits for them, so that none posts through a player that
// is being destroyed. All four accesses are sequentially consistent: either
// the destructor sees the count raised, or the callback sees no player.
std::atomic<int> endCallbacksRunning{0};

}  // namespace

QMPlayer::QMPlayer(PostToMain postToMain) : postToMain_(std::move(postToMain)) {
    playlistFileFactory = std::make_unique<QMPlaylistFileFactory>();
    internalPlaylistManager = std::make_unique<QMInternalPlaylistManager>();
    playlist = std::make_unique<QMPlaylist>();
    registeredPlayer.store(this);
    BASS_Init(-1, 44100, 0, nullptr, nullptr);
}

QMPlayer::~QMPlayer() {
    // Work already posted finds no player and is dropped. Freeing the stream
    // ends its syncs before the library is closed.
    QMPlayer* self = this;
    registeredPlayer.compare_exchange_strong(self, nullptr);
    while (endCallbacksRunning.load() != 0) std::this_thread::yield();
    stream.reset();
    BASS_Free();
}

QMPlayer* QMPlayer::registered() {
    return registeredPlayer.load(std::memory_order_acquire);
}

void QMPlayer::playCurrent() {
    stream.reset();
    endSync_ = 0;
    QMPlaylistEntry* entry = playlist->count() > 0 ? playlist->currentEntry() : nullptr;
    if (entry == nullptr) return;

    stream = std::make_unique<QMStream>();
    stream->title = entry->title;
    stream->artist = entry->artist;
    stream->album = entry->album;
    // Volume and balance before it plays, not after: an output that renders
    // as fast as it can would have mixed its first frames at full volume.
    stream->open(entry->source, volume, balance);
    endSync_ = stream->setEndSync(&QMPlayer::onStreamEnd);
    if (!entry->active) playlist->select(playlist->currentIndex);
    extractCoverArt(*entry);
    // Everything above is visible to whoever takes the flag (acquire).
    songChanged.store(true, std::memory_order_release);
    // The stream plays from its creation on; one shorter than the moment
    // until its end sync was set (a few frames, or any file on an output
    // that does not keep time) may have been heard to its end already, and
    // a sync set after the end never fires. Its advance is posted here, as
    // the sync would have posted it; a stream that failed stays.
    if (endSync_ != 0 && BASS_ChannelIsActive(stream->handle) == BASS_ACTIVE_STOPPED &&
        stream->failure() == QMStreamFailure::None)
        postStreamEnd(stream->handle, endSync_);
}

void QMPlayer::play() {
    if (stream) {
        stream->setVolume(volume);  // a pause has faded it to 0
        stream->play();
    } else {
        playCurrent();
    }
}

void QMPlayer::pause() {
    if (stream) stream->pause();
}

bool QMPlayer::isPlaying() const {
    return stream && stream->isPlaying();
}

void QMPlayer::next() {
    if (playlist->next() != nullptr) {
        playCurrent();
    } else {
        restartCurrent();
    }
}

void QMPlayer::previous() {
    if (playlist->previous() != nullptr) {
        playCurrent();
    } else {
        restartCurrent();
    }
}

void QMPlayer::setVolume(float value) {
    if (stream) stream->setVolume(value);
    volume = value;
}

void QMPlayer::setBalance(float value) {
    if (stream) stream->setPan(value);
    balance = value;
}

void QMPlayer::setPlaylist(std::unique_ptr<QMPlaylist> newPlaylist) {
    if (!newPlaylist) newPlaylist = std::make_unique<QMPlaylist>();  // there always is one
    playlist = std::move(newPlaylist);
    if (playlist->currentEntry() != nullptr) playCurrent();
}

void QMPlayer::clearPlaylist() {
    playlist = std::make_unique<QMPlaylist>();
}

bool QMPlayer::takeSongChanged() {
    return songChanged.exchange(false, std::memory_order_acquire);
}

// Callback thread. Only hands the advance to the main thread; the posted
// work carries the stream and sync that fired and looks the player up again
// when it runs, so it is dropped once the player is gone, plays another
// stream (handles are never reused) or has rewound this one since (a new
// end sync).
void QMPlayer::onStreamEnd(HSYNC sync, DWORD channel, DWORD, void*) {
    endCallbacksRunning.fetch_add(1);
    QMPlayer* player = registeredPlayer.load();
    if (player != nullptr) player->postStreamEnd(channel, sync);
    endCallbacksRunning.fetch_sub(1);
}

void QMPlayer::postStreamEnd(HSTREAM ended, HSYNC sync) {
    if (!postToMain_) return;
    postToMain_([ended, sync] {
        if (QMPlayer* current = registered()) current->handleStreamEnd(ended, sync);
    });
}

void QMPlayer::handleStreamEnd(HSTREAM ended, HSYNC sync) {
    if (ended == 0 || !stream || stream->handle != ended || sync != endSync_) return;  // stale
    if (playlist->count() == 0) {
        stopAtEnd();
    } else {
        next();
    }
}

void QMPlayer::restartCurrent() {
    if (!stream) return;
    stream->setPosition(0);
    rearmEndSync();
    stream->play();
}

void QMPlayer::stopAtEnd() {
    if (stream) stream->pause();
    if (stream) stream->setPosition(0);
    rearmEndSync();
}

// A rewound stream plays to its end again. Its one-time end sync may be
// spent (the stream ended) or have fired with its advance still queued; a
// new sync serves the next end and makes any queued advance stale.
void QMPlayer::rearmEndSync() {
    if (!stream) return;
    if (endSync_ != 0) BASS_ChannelRemoveSync(stream->handle, endSync_);
    endSync_ = stream->setEndSync(&QMPlayer::onStreamEnd);
}
