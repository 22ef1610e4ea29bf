#include "player/QMPlayer.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "core/QMSource.h"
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
    installPlaylist(std::make_unique<QMPlaylist>());
    registeredPlayer.store(this);
    BASS_Init(-1, 44100, 0, nullptr, nullptr);
}

QMPlayer::~QMPlayer() {
    // Work already posted finds no player and is dropped. Freeing the streams
    // ends their syncs before the library is closed.
    QMPlayer* self = this;
    registeredPlayer.compare_exchange_strong(self, nullptr);
    while (endCallbacksRunning.load() != 0) std::this_thread::yield();
    queued_.reset();
    stream.reset();
    BASS_Free();
}

QMPlayer* QMPlayer::registered() {
    return registeredPlayer.load(std::memory_order_acquire);
}

namespace {

// Sets a flag for a scope and puts its old value back.
class Flag {
public:
    explicit Flag(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
    ~Flag() { flag_ = old_; }
    Flag(const Flag&) = delete;
    Flag& operator=(const Flag&) = delete;

private:
    bool& flag_;
    bool old_;
};

}  // namespace

void QMPlayer::installPlaylist(std::unique_ptr<QMPlaylist> newPlaylist) {
    if (!newPlaylist) newPlaylist = std::make_unique<QMPlaylist>();  // there always is one
    // A playlist handed in may still carry a handler of its own.
    newPlaylist->onChange = [this] {
        syncOrder();
        if (!changing_) playlistChanged();
    };
    playlist = std::move(newPlaylist);
    streamEntry_ = nullptr;  // the old playlist's entries go with it
    queueFailed_.clear();
    // Nothing played nor queued of the new playlist.
    order_.reset(*playlist);
    orderCount_ = playlist->count();
}

void QMPlayer::syncOrder() {
    // A move, a sort or a selection keeps every entry: the order, kept by
    // identity, has nothing to learn.
    if (playlist->count() == orderCount_) return;
    order_.sync(*playlist);
    orderCount_ = playlist->count();
}

std::int64_t QMPlayer::indexOf(const QMPlaylistEntry* entry) const {
    if (entry == nullptr) return -1;
    for (std::int64_t i = 0; i < playlist->count(); ++i) {
        if (&playlist->entryAt(i) == entry) return i;
    }
    return -1;
}

bool QMPlayer::selectEntry(const QMPlaylistEntry* entry) {
    const std::int64_t index = indexOf(entry);
    if (index < 0) return false;
    playlist->select(index);
    return true;
}

bool QMPlayer::stepForward() {
    return selectEntry(order_.ahead(*playlist).entry);
}

bool QMPlayer::stepBack() {
    if (order_.shuffle()) return selectEntry(order_.behind());
    return playlist->previous() != nullptr;
}

QMPlaylistEntry* QMPlayer::replaceStreamForCurrent() {
    cancelQueue();
    stream.reset();
    cuedUnnoted_ = false;
    endSync_ = 0;
    nearEndSync_ = 0;
    nearEnd_ = false;
    failureSync_ = 0;
    titleSync_ = 0;
    forgetSong();
    streamEntry_ = nullptr;
    QMPlaylistEntry* entry = playlist->count() > 0 ? playlist->currentEntry() : nullptr;
    if (entry == nullptr) return nullptr;
    stream = std::make_unique<QMStream>();
    stream->title = entry->title;
    stream->artist = entry->artist;
    stream->album = entry->album;
    stream->replayGain = entry->replayGain;
    stream->setReplayGainMode(replayGainMode_);
    return entry;
}

void QMPlayer::playCurrent() {
    playCurrent(Travel::None);
}

void QMPlayer::playCurrent(Travel travel) {
    Flag changing(changing_);
    travel_ = travel;
    failedInARow_ = 0;
    openCurrent();
    passFailures();
}

void QMPlayer::openCurrent() {
    Flag changing(changing_);
    QMPlaylistEntry* entry = replaceStreamForCurrent();
    if (entry == nullptr) return;
    // Volume and balance before it plays: an untimed output (a WAV file)
    // would otherwise take its first frames at full volume.
    stream->open(entry->source, volume, balance);
    streamIsLocal_ = !isInternetStreamAddress(entry->source);
    // Before what follows it is queued (startedCurrent may queue at once).
    order_.started(entry, travel_ == Travel::Forward    ? QMPlayOrder::Move::Forward
                          : travel_ == Travel::Backward ? QMPlayOrder::Move::Back
                                                        : QMPlayOrder::Move::Chosen);
    startedCurrent(*entry);
}

void QMPlayer::cueCurrent(double seconds) {
    Flag changing(changing_);
    QMPlaylistEntry* entry = replaceStreamForCurrent();
    if (entry == nullptr) return;
    if (isInternetStreamAddress(entry->source)) {
        stream.reset();
        if (!entry->active) playlist->select(playlist->currentIndex);
        return;
    }
    stream->cue(entry->source, volume, balance, seconds, entry->length);
    streamIsLocal_ = true;
    startedCurrent(*entry);
    cuedUnnoted_ = true;
}

void QMPlayer::startedCurrent(QMPlaylistEntry& entry) {
    forgetSong();
    streamEntry_ = &entry;
    endSync_ = stream->setEndSync(&QMPlayer::onStreamEnd);
    // A local file opens on its channel's thread: one that does not open
    // fails later, as an address that does not connect, and this sync
    // reports either (at once when it has failed already). A stream without
    // a handle failed as it was made (passFailures sees to it).
    if (stream->handle != 0) {
        failureSync_ = BASS_ChannelSetSync(stream->handle, HALYARD_SYNC_FAILURE | BASS_SYNC_ONETIME, 0,
                                           &QMPlayer::onStreamFailure, nullptr);
        // A station tells each new song; the stream is its own (never queued).
        titleSync_ = streamIsLocal_ ? 0
                                    : BASS_ChannelSetSync(stream->handle, HALYARD_SYNC_TITLE, 0,
                                                          &QMPlayer::onStreamTitle, nullptr);
        // A song read before the sync was set fired no sync: it is taken
        // now; one read since fires it (and is taken once, whichever comes
        // first).
        if (titleSync_ != 0) takeSong();
    }
    noteFailure(entry, QMStreamFailure::None);  // tried again: why it failed before is old news
    rearmNearEndSync();
    if (!entry.active) playlist->select(playlist->currentIndex);
    // The cover art is not read here: the window reads it off the main
    // thread once it learns of the change.
    // Everything above is visible to whoever takes the flag (acquire).
    songChanged.store(true, std::memory_order_release);
}

void QMPlayer::play() {
    Flag changing(changing_);
    settleHandOff();
    if (stream) {
        if (cuedUnnoted_) {
            cuedUnnoted_ = false;
            order_.started(streamEntry_, QMPlayOrder::Move::Chosen);
        }
        stream->setVolume(volume);  // a pause has faded it to 0
        stream->play();
        refreshQueue();  // resumed in its last seconds
    } else {
        playCurrent(Travel::Forward);
    }
}

void QMPlayer::pause() {
    Flag changing(changing_);
    settleHandOff();
    if (stream) stream->pause();
    cancelQueue();
}

void QMPlayer::stop() {
    Flag changing(changing_);
    settleHandOff();
    if (!stream) return;
    cancelQueue();
    BASS_ChannelPause(stream->handle);
    // Ends a pause's fade that may be under way (its slide sync would
    // pause the channel again), so that play() starts at the volume.
    stream->setVolume(volume);
    stream->setPosition(0);
    rearmEndSync();
    rearmNearEndSync();
}

bool QMPlayer::isPlaying() const {
    return stream && stream->isPlaying();
}

void QMPlayer::next() {
    Flag changing(changing_);
    settleHandOff();
    if (stepForward()) {
        playCurrent(Travel::Forward);
    } else {
        restartCurrent();
    }
}

void QMPlayer::previous() {
    Flag changing(changing_);
    settleHandOff();
    if (stepBack()) {
        playCurrent(Travel::Backward);
    } else {
        restartCurrent();
    }
}

void QMPlayer::seek(double seconds) {
    Flag changing(changing_);
    settleHandOff();
    if (!stream) return;
    cancelQueue();
    stream->setPosition(seconds);
    // The near-end comes again when the new position nears the end (at once
    // when it is there already).
    rearmNearEndSync();
}

void QMPlayer::setVolume(float value) {
    if (stream) stream->setVolume(value);
    if (queued_) queued_->setVolume(value);
    volume = value;
}

void QMPlayer::setReplayGainMode(QMReplayGainMode mode) {
    replayGainMode_ = mode;
    if (stream) stream->setReplayGainMode(mode);
    if (queued_) queued_->setReplayGainMode(mode);
}

void QMPlayer::setBalance(float value) {
    if (stream) stream->setPan(value);
    if (queued_) queued_->setPan(value);
    balance = value;
}

void QMPlayer::setPlaylist(std::unique_ptr<QMPlaylist> newPlaylist) {
    Flag changing(changing_);
    settleHandOff();
    cancelQueue();
    installPlaylist(std::move(newPlaylist));
    if (playlist->currentEntry() != nullptr) {
        playCurrent(Travel::Forward);
    } else {
        refreshQueue();  // what plays on may now be followed by another entry
    }
}

void QMPlayer::clearPlaylist() {
    Flag changing(changing_);
    settleHandOff();
    cancelQueue();
    installPlaylist(std::make_unique<QMPlaylist>());
}

bool QMPlayer::takeStreamTexts() {
    if (!stream || streamIsLocal_ || !stream->takeSourceTexts()) return false;
    // The entry it plays, unless that entry is gone (removed, or the
    // playlist cleared or replaced).
    QMPlaylistEntry* entry = streamEntry_;
    if (entry != nullptr && isInternetStreamAddress(entry->source)) {
        // The stream started with the entry's texts: those the source did
        // not give stay as they were.
        entry->title = stream->title;
        entry->artist = stream->artist;
        entry->album = stream->album;
        entry->infoLine = entry->album.empty() ? entry->artist : entry->artist + " - " + entry->album;
    }
    return true;
}

void QMPlayer::removeEntries(const std::vector<std::int64_t>& indices) {
    Flag changing(changing_);
    settleHandOff();
    bool queuedGoes = false;
    for (const std::int64_t index : indices) {
        if (index < 0 || index >= playlist->count()) continue;
        const QMPlaylistEntry* entry = &playlist->entryAt(index);
        if (entry == streamEntry_) streamEntry_ = nullptr;  // its stream plays on
        if (entry == queuedEntry_) queuedGoes = true;
        queueFailed_.erase(std::remove(queueFailed_.begin(), queueFailed_.end(), entry), queueFailed_.end());
    }
    // Before its entry is destroyed: nothing of it has been heard.
    if (queuedGoes) cancelQueue();
    playlist->removeEntries(indices);
    refreshQueue();  // what follows now, when `stream` plays its last seconds
}

void QMPlayer::setRepeatMode(QMRepeatMode mode) {
    Flag changing(changing_);
    settleHandOff();
    order_.repeat = mode;
    refreshQueue();
}

void QMPlayer::setShuffle(bool on) {
    Flag changing(changing_);
    settleHandOff();
    order_.setShuffle(on, *playlist);
    refreshQueue();
}

void QMPlayer::playNext(const std::vector<std::int64_t>& indices) {
    Flag changing(changing_);
    settleHandOff();
    std::vector<QMPlayOrder::Entry> entries;
    for (const std::int64_t index : indices) {
        if (index >= 0 && index < playlist->count()) entries.push_back(&playlist->entryAt(index));
    }
    order_.enqueue(entries);
    refreshQueue();  // the first of them now follows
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
    postFromCallback(channel, sync, &QMPlayer::handleStreamEnd);
}

// Callback thread, as onStreamEnd.
void QMPlayer::onStreamNearEnd(HSYNC sync, DWORD channel, DWORD, void*) {
    postFromCallback(channel, sync, &QMPlayer::handleStreamNearEnd);
}

// Callback thread, as onStreamEnd.
void QMPlayer::onStreamFailure(HSYNC sync, DWORD channel, DWORD, void*) {
    postFromCallback(channel, sync, &QMPlayer::handleStreamFailure);
}

// Callback thread, as onStreamEnd.
void QMPlayer::onStreamTitle(HSYNC sync, DWORD channel, DWORD, void*) {
    postFromCallback(channel, sync, &QMPlayer::handleStreamTitle);
}

void QMPlayer::handleStreamTitle(HSTREAM titled, HSYNC sync) {
    if (titled == 0 || !stream || stream->handle != titled || sync != titleSync_) return;  // stale
    takeSong();
}

void QMPlayer::forgetSong() {
    // A station's song is shown only while it plays.
    if (streamEntry_ == nullptr) return;
    streamEntry_->songTitle.clear();
    streamEntry_->songArtist.clear();
}

void QMPlayer::takeSong() {
    if (!stream->takeSongTitle()) return;
    if (streamEntry_ != nullptr) {
        streamEntry_->songTitle = stream->songTitle;
        streamEntry_->songArtist = stream->songArtist;
    }
    songTitleChanged_.store(true, std::memory_order_release);
}

void QMPlayer::postFromCallback(HSTREAM channel, HSYNC sync, void (QMPlayer::*handle)(HSTREAM, HSYNC)) {
    endCallbacksRunning.fetch_add(1);
    QMPlayer* player = registeredPlayer.load();
    if (player != nullptr && player->postToMain_) {
        player->postToMain_([channel, sync, handle] {
            if (QMPlayer* current = registered()) (current->*handle)(channel, sync);
        });
    }
    endCallbacksRunning.fetch_sub(1);
}

void QMPlayer::handleStreamEnd(HSTREAM ended, HSYNC sync) {
    if (ended == 0 || !stream || stream->handle != ended || sync != endSync_) return;  // stale
    Flag changing(changing_);
    settleHandOff();
    if (stream->handle != ended) return;  // the queued stream took over
    // Nothing was joined (the queued stream could not play, or came too
    // late): the advance of old.
    cancelQueue();
    if (playlist->count() == 0) {
        stopAtEnd();
    } else {
        advanceAtEnd();
    }
}

void QMPlayer::advanceAtEnd() {
    const QMPlayOrder::Step step = order_.atEnd(*playlist, streamEntry_);
    if (!selectEntry(step.entry)) {
        stopAtEnd();
        return;
    }
    if (step.wraps && order_.repeat == QMRepeatMode::Off) {
        // After the last entry: the first is current, ready, not playing.
        cueCurrent(0.0);
        return;
    }
    playCurrent(Travel::Forward);
}

void QMPlayer::handleStreamNearEnd(HSTREAM near, HSYNC sync) {
    if (near == 0 || !stream || stream->handle != near || sync != nearEndSync_) return;  // stale
    nearEndSync_ = 0;  // fired, and removed by the library
    nearEnd_ = true;
    refreshQueue();
}

void QMPlayer::handleStreamFailure(HSTREAM failed, HSYNC sync) {
    if (failed == 0 || sync == 0) return;
    if (queued_ && queued_->handle == failed && sync == queuedFailureSync_) {
        queuedFailed();
        return;
    }
    if (!stream || stream->handle != failed || sync != failureSync_) return;  // stale
    failureSync_ = 0;  // fired, and removed by the library
    Flag changing(changing_);
    // Nothing follows a stream that did not play (a file that did not open
    // may have had its follower queued, from the length its tags gave).
    cancelQueue();
    // An address that played before it failed starts a way of its own (a
    // file fails only as it opens; its position may be a cue's).
    if (!streamIsLocal_ && stream->position() > 0) failedInARow_ = 0;
    if (passFailed()) passFailures();
}

bool QMPlayer::passFailed() {
    if (!stream) return false;
    const QMStreamFailure why = stream->failure();
    const std::string title = streamEntry_ != nullptr ? streamEntry_->title : stream->title;
    if (streamEntry_ != nullptr) {
        noteFailure(*streamEntry_, why == QMStreamFailure::None ? QMStreamFailure::CannotOpen : why);
    }
    if (!skipUnplayable || travel_ == Travel::None) return false;
    // A whole lap of entries has been tried: the player stays on this one.
    if (++failedInARow_ >= playlist->count()) return false;
    lastSkipped_ = Skipped{lastSkipped_.serial + 1, title, why};
    const bool stepped = travel_ == Travel::Backward ? stepBack() : stepForward();
    if (!stepped) return false;
    openCurrent();
    return true;
}

void QMPlayer::passFailures() {
    while (stream && stream->handle == 0 && passFailed()) {
    }
}

void QMPlayer::noteFailure(QMPlaylistEntry& entry, QMStreamFailure failure) {
    if (entry.failure == failure) return;
    entry.failure = failure;
    ++failureChanges_;
}

void QMPlayer::queuedFailed() {
    const QMStreamFailure why = queued_->failure();
    if (queuedEntry_ != nullptr) {
        noteFailure(*queuedEntry_, why == QMStreamFailure::None ? QMStreamFailure::CannotOpen : why);
        queueFailed_.push_back(queuedEntry_);
        if (skipUnplayable) queuedSkip_ = Skipped{1, queuedEntry_->title, why};  // serial 1: one to report
    }
    cancelQueue();
    refreshQueue();  // skipping: the entry after it; otherwise nothing, and the end shows why
}

void QMPlayer::restartCurrent() {
    if (!stream) return;
    cancelQueue();
    stream->setPosition(0);
    rearmEndSync();
    rearmNearEndSync();
    stream->play();
}

void QMPlayer::stopAtEnd() {
    cancelQueue();
    if (stream) stream->pause();
    if (stream) stream->setPosition(0);
    rearmEndSync();
    rearmNearEndSync();
}

// A rewound stream plays to its end again. Its one-time end sync may be
// spent (the stream ended) or have fired with its advance still queued; a
// new sync serves the next end and makes any queued advance stale.
void QMPlayer::rearmEndSync() {
    if (!stream) return;
    if (endSync_ != 0) BASS_ChannelRemoveSync(stream->handle, endSync_);
    endSync_ = stream->setEndSync(&QMPlayer::onStreamEnd);
}

void QMPlayer::rearmNearEndSync() {
    nearEnd_ = false;
    queueFailed_.clear();
    queuedSkip_ = Skipped{};
    if (!stream) return;
    if (nearEndSync_ != 0) BASS_ChannelRemoveSync(stream->handle, nearEndSync_);
    nearEndSync_ = 0;
    if (!streamIsLocal_ || stream->handle == 0) return;
    // Bytes of the library's data: 32-bit float stereo at the output's rate.
    const QWORD lead = BASS_ChannelSeconds2Bytes(stream->handle, kQueueLeadSeconds);
    nearEndSync_ = BASS_ChannelSetSync(stream->handle, HALYARD_SYNC_NEAR_END | BASS_SYNC_ONETIME, lead,
                                       &QMPlayer::onStreamNearEnd, nullptr);
    // Already in its last seconds (a file shorter than the lead time, or one
    // adopted after an output faster than real time has rendered most of
    // it): what follows is joined now. The sync's hand-over through the main
    // thread's queue could come after such an output has mixed the end. The
    // sync stays set for a stream that is not playing yet (restartCurrent
    // plays it after this); when it fires, the queue is already in place.
    // A file still opening has no length yet: its entry's (from the tags)
    // stands in, so that a short one is joined at once all the same.
    double length = stream->length();
    if (length <= 0 && streamEntry_ != nullptr) length = streamEntry_->length;
    if (length > 0 && length - stream->position() <= kQueueLeadSeconds) {
        nearEnd_ = true;
        refreshQueue();
    }
}

QMPlaylistEntry* QMPlayer::entryToQueue() const {
    if (!nearEnd_ || !stream || !streamIsLocal_ || !stream->isPlaying()) return nullptr;
    const std::int64_t count = playlist->count();
    if (count == 0) return nullptr;
    // What the end's advance would start, or, while skipping, the first
    // after it in the order whose queued stream has not failed in these
    // last seconds. Repeat one queues the playing entry again.
    const QMPlayOrder::Step atEnd = order_.atEnd(*playlist, streamEntry_);
    const bool replay = atEnd.entry != nullptr && atEnd.entry == streamEntry_;
    const QMPlaylistEntry* chosen = nullptr;
    for (std::int64_t passed = 0; passed < count; ++passed) {
        const QMPlayOrder::Step step =
            passed == 0 ? atEnd : order_.ahead(*playlist, static_cast<std::size_t>(passed - (replay ? 1 : 0)));
        if (step.entry == nullptr) return nullptr;
        // Round the end only when the order repeats and the front wants it.
        if (step.wraps && (!queueAcrossWrap || order_.repeat == QMRepeatMode::Off)) return nullptr;
        if (std::find(queueFailed_.begin(), queueFailed_.end(), step.entry) == queueFailed_.end()) {
            chosen = step.entry;
            break;
        }
        if (!skipUnplayable) return nullptr;
    }
    const std::int64_t index = indexOf(chosen);
    if (index < 0 || isInternetStreamAddress(chosen->source)) return nullptr;
    return &playlist->entryAt(index);
}

void QMPlayer::refreshQueue() {
    // A queued stream whose start has been heard is playing: the end's work
    // (on its way) adopts it. Work that runs before it (the near-end of a
    // short track, a refresh posted by a change of the playlist) finds the
    // stream it was for stopped, and must not free the one that follows.
    if (handOffHeard()) return;
    QMPlaylistEntry* entry = entryToQueue();
    if (queued_ && entry == queuedEntry_) return;
    cancelQueue();
    if (entry == nullptr) return;
    auto next = std::make_unique<QMStream>();
    next->title = entry->title;
    next->artist = entry->artist;
    next->album = entry->album;
    next->replayGain = entry->replayGain;
    next->setReplayGainMode(replayGainMode_);  // given before the join
    if (!next->openQueued(entry->source, stream->handle)) return;  // freed: nothing of it plays
    // Its end sync now: a short track may end before the player adopts it.
    queuedEndSync_ = next->setEndSync(&QMPlayer::onStreamEnd);
    // A file that turns out not to play fails before its start.
    queuedFailureSync_ = BASS_ChannelSetSync(next->handle, HALYARD_SYNC_FAILURE | BASS_SYNC_ONETIME, 0,
                                             &QMPlayer::onStreamFailure, nullptr);
    next->setVolume(volume);
    next->setPan(balance);
    queued_ = std::move(next);
    queuedEntry_ = entry;
}

bool QMPlayer::handOffHeard() const {
    // The current stream stopped at its end, and the queued one plays or has
    // played (a short one may have ended too): its start has been heard, as
    // the library starts it nowhere else. One that could not play stays
    // stopped at 0.
    if (!queued_ || !stream || BASS_ChannelIsActive(stream->handle) != BASS_ACTIVE_STOPPED) return false;
    if (BASS_ChannelIsActive(queued_->handle) == BASS_ACTIVE_PLAYING) return true;
    const QWORD position = BASS_ChannelGetPosition(queued_->handle, BASS_POS_BYTE);
    return position != static_cast<QWORD>(-1) && position > 0;
}

void QMPlayer::playlistChanged() {
    // Before the last seconds of a local file nothing is or will be queued.
    if (!nearEnd_) return;
    // Heard already: the end's work adopts it, wherever its entry now stands
    // (or the caller's next step, such as playCurrent, replaces it).
    if (handOffHeard()) return;
    // What no longer follows goes at once; what follows now is queued once
    // the caller's change is complete (a double click selects, then plays).
    if (queued_ && entryToQueue() != queuedEntry_) cancelQueue();
    if (!postToMain_) {
        refreshQueue();
        return;
    }
    if (refreshPosted_) return;
    refreshPosted_ = true;
    postToMain_([] {
        if (QMPlayer* current = registered()) {
            current->refreshPosted_ = false;
            current->refreshQueue();
        }
    });
}

void QMPlayer::cancelQueue() {
    if (!queued_) return;
    // Unjoined before it is freed: a start already mixed is taken back, and
    // the current stream's end mixed again without it.
    if (stream) HALYARD_ChannelQueueNext(stream->handle, 0);
    queued_.reset();
    queuedEntry_ = nullptr;
    queuedEndSync_ = 0;
    queuedFailureSync_ = 0;
}

void QMPlayer::settleHandOff() {
    if (handOffHeard()) adoptQueued();
}

void QMPlayer::adoptQueued() {
    // The entry it plays, where it now stands (the playlist's change
    // handler keeps it in the playlist while it is queued).
    std::int64_t index = -1;
    for (std::int64_t i = 0; i < playlist->count(); ++i) {
        if (&playlist->entryAt(i) == queuedEntry_) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        // Not in the playlist any more: the advance of old.
        cancelQueue();
        if (playlist->count() == 0) {
            stopAtEnd();
        } else {
            advanceAtEnd();
        }
        return;
    }
    Flag changing(changing_);
    stream = std::move(queued_);
    queuedEntry_ = nullptr;
    nearEndSync_ = 0;
    streamIsLocal_ = true;
    playlist->select(index);
    QMPlaylistEntry& entry = playlist->entryAt(index);
    streamEntry_ = &entry;
    order_.started(&entry, QMPlayOrder::Move::Forward);
    noteFailure(entry, QMStreamFailure::None);
    // Entries passed over before the join were skipped on the way forward.
    if (queuedSkip_.serial != 0) {
        lastSkipped_ = Skipped{lastSkipped_.serial + 1, queuedSkip_.title, queuedSkip_.failure};
    }
    travel_ = Travel::Forward;
    failedInARow_ = 0;
    // Volume, balance and the end and failure syncs were given at queueing.
    endSync_ = queuedEndSync_;
    queuedEndSync_ = 0;
    failureSync_ = queuedFailureSync_;
    queuedFailureSync_ = 0;
    rearmNearEndSync();
    songChanged.store(true, std::memory_order_release);
}
