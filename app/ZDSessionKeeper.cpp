/*
 * Takes snapshots of the player on the main thread, composes them into texts and passes these to a
 * writer thread through one waiting slot per file. restoreSettings has to come first, as it sets
 * the player that the rest works on; restorePlaylist then holds saving back until adopt runs or
 * the loader falls idle. tick and saveAtQuit both go through save, which compares the snapshot
 * with the last one noted, fills the slots under mutex_ and wakes writerLoop. The snapshots and
 * the saving flags stay on the main thread and need no lock.
 */
#include "app/ZDSessionKeeper.h"

#include <pthread.h>

#include <QtGlobal>
#include <limits>
#include <utility>

#include "app/ZDPlayerController.h"
#include "app/ZDPlaylistLoader.h"
#include "player/QMPlayer.h"
#include "storage/QMInternalPlaylistManager.h"
#include "storage/QMPlaylistFileQM3.h"

namespace {

constexpr qint64 kMinimumWriteInterval = 1000;  // milliseconds

// The index of the remembered current entry in `playlist`: its index when
// that entry still holds its source there, else the first entry with that
// source, else -1.
std::int64_t currentIndexIn(const QMPlaylist& playlist, const QMSessionFile::State& state) {
    // The index is tried before the source because a source may occur twice: with the same one at
    // 1 and 4 and a remembered index of 4, a search alone would give 1.
    if (state.current >= 0 && state.current < playlist.count() &&
        playlist.entryAt(state.current).source == state.currentSource)
        return state.current;
    // Without this, an empty source would match the first entry that has none.
    if (state.currentSource.empty()) return -1;
    for (std::int64_t i = 0; i < playlist.count(); ++i) {
        if (playlist.entryAt(i).source == state.currentSource) return i;
    }
    return -1;
}

}  // namespace

ZDSessionKeeper::ZDSessionKeeper(std::string folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {}

ZDSessionKeeper::~ZDSessionKeeper() {
    {
        // Set under the lock, so that the writer cannot miss it between testing its condition and
        // falling asleep.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // What was handed over is written before the thread ends.
    if (writer_.joinable()) writer_.join();
}

void ZDSessionKeeper::restoreSettings(QMPlayer& player, ZDPlayerController& controller) {
    player_ = &player;
    controller_ = &controller;
    const std::string path = QMSessionFile::statePath(folder_);
    switch (QMSessionFile::readState(folder_, restored_)) {
        case QMSessionFile::Outcome::ok:
            break;
        case QMSessionFile::Outcome::missing:
            qInfo("No last session in %s: the player starts as new", path.c_str());
            break;
        case QMSessionFile::Outcome::damaged:
            qWarning("The last session's settings in %s cannot be read: the player starts as new (the file is kept "
                     "as %s.malformed)",
                     path.c_str(), path.c_str());
            {
                // The writer thread clears this flag, so it is set under the lock even here.
                const std::lock_guard lock(mutex_);
                keepStateAside_ = true;
            }
            break;
    }
    player.setVolume(restored_.volume);
    player.setBalance(restored_.balance);
    // The switch is a toggle, so it is used just when the two differ.
    if (controller.renderSpectrumAnalyzer() != restored_.analyzer) controller.toggleSpectrumAnalyzer();
    // From here on ticks may write; restorePlaylist turns this off again while the playlist is
    // being read.
    saving_ = true;
}

void ZDSessionKeeper::restorePlaylist(ZDPlaylistLoader& loader, std::function<void()> adopted) {
    if (player_ == nullptr) return;
    adopted_ = std::move(adopted);
    // A tick or a quit during the read would otherwise write the player's present playlist over
    // the one being restored.
    saving_ = false;
    restoring_ = true;
    loader.loadSessionPlaylist(folder_, [this](QMSessionFile::Outcome outcome, std::unique_ptr<QMPlaylist> loaded) {
        adopt(outcome, std::move(loaded));
    });
    // A restore dropped by what the user did first (clearing, opening a
    // playlist) never arrives: once the loader has nothing left to do,
    // the session is what the window shows.
    auto* once = new QObject(this);
    // The helper object is the connection's context, so deleting it also ends the connection. If
    // adopt came first, restoring_ is already false and this merely cleans up. The deletion is
    // deferred because the slot is still running.
    connect(&loader, &ZDPlaylistLoader::busyChanged, once, [this, once](bool busy) {
        if (busy) return;
        if (restoring_) {
            restoring_ = false;
            saving_ = true;
        }
        once->deleteLater();
    });
}

void ZDSessionKeeper::adopt(QMSessionFile::Outcome outcome, std::unique_ptr<QMPlaylist> loaded) {
    restoring_ = false;
    saving_ = true;
    const std::string path = QMSessionFile::playlistPath(folder_);
    if (outcome == QMSessionFile::Outcome::damaged) {
        qWarning("The last session's playlist %s cannot be read: the playlist starts empty (the file is kept as "
                 "%s.malformed)",
                 path.c_str(), path.c_str());
        const std::lock_guard lock(mutex_);
        keepPlaylistAside_ = true;
    }
    // The player has nothing loaded yet: what the command line, a drop or a
    // dialog adds is read after this, and lands in this playlist.
    player_->clearPlaylist();
    QMPlaylist& playlist = *player_->playlist;
    // The loader must hand over a playlist object whatever the outcome: its name and entries are
    // taken without a null check.
    playlist.name = std::move(loaded->name);
    playlist.addEntries(std::move(loaded->entries));
    const std::int64_t current = currentIndexIn(playlist, restored_);
    if (current >= 0) {
        playlist.select(current);
        player_->cueCurrent(restored_.position);
    }
    if (player_->internalPlaylistManager && !restored_.playlistFile.empty()) {
        // The store was read before (its request came first).
        QMInternalPlaylistManager& store = *player_->internalPlaylistManager;
        const std::int64_t index = store.indexOfPath(restored_.playlistFile);
        // The index has 64 bits and the store's field 32, so the range is checked before the cast.
        if (index >= 0 && index <= std::numeric_limits<std::int32_t>::max())
            store.currentIndex = static_cast<std::int32_t>(index);
    }
    // What was read is what is on the disk.
    writtenShape_ = shapeNow();
    // Together with the shape this is what later ticks compare against, so a restore alone causes
    // no write. The position is zeroed because save compares states without it.
    QMSessionFile::State state = currentState();
    state.position = 0.0;
    writtenState_ = state;
    if (adopted_) adopted_();
}

ZDSessionKeeper::Shape ZDSessionKeeper::shapeNow() const {
    Shape shape;
    const QMPlaylist* playlist = player_->playlist.get();
    shape.playlist = playlist;
    if (playlist == nullptr) return shape;
    shape.name = playlist->name;
    shape.entries.reserve(playlist->entries.size());
    // Entries are noted by address, which is enough to see one added, removed or moved. The noted
    // pointers may outlive their entries, so they may be compared but not followed.
    for (const auto& entry : playlist->entries) shape.entries.push_back(entry.get());
    return shape;
}

QMSessionFile::State ZDSessionKeeper::currentState() const {
    QMSessionFile::State state;
    if (player_ == nullptr) return state;
    state.volume = player_->volume;
    state.balance = player_->balance;
    if (controller_ != nullptr) state.analyzer = controller_->renderSpectrumAnalyzer();
    // The current entry, when it is the one the player started (or made
    // ready): after a clear, the first of the new entries is current
    // without being started.
    const QMPlaylistEntry* entry = player_->playlist ? player_->playlist->currentEntry() : nullptr;
    if (entry != nullptr && entry->active) {
        state.current = player_->playlist->currentIndex;
        state.currentSource = entry->source;
        // Without a stream the position keeps its default.
        if (player_->stream) state.position = player_->stream->position();
    }
    if (player_->internalPlaylistManager) {
        const QMInternalPlaylistManager& store = *player_->internalPlaylistManager;
        if (store.currentIndex >= 0 && store.currentIndex < store.count())
            state.playlistFile = store.itemAt(store.currentIndex).first;
    }
    return state;
}

bool ZDSessionKeeper::tick() {
    if (!saving_ || player_ == nullptr) return false;
    // Before the first write the timer is not valid, so a first change goes out at once. 400 ms
    // after a write this answers true without looking for changes, and a later tick does the
    // comparing.
    if (lastWrite_.isValid() && lastWrite_.elapsed() < kMinimumWriteInterval) return true;
    save(false);
    return false;  // what changed is written
}

void ZDSessionKeeper::saveAtQuit() {
    if (!saving_ || player_ == nullptr) return;
    save(true);
    std::unique_lock lock(mutex_);
    // save(true) always hands over a state text, so the writer thread exists by now. Empty slots
    // are not enough to stop waiting: the writer empties them before it writes, and writing_
    // covers that gap.
    written_.wait(lock, [this] { return !pendingPlaylist_ && !pendingState_ && !writing_; });
}

void ZDSessionKeeper::save(bool all) {
    const Shape shape = shapeNow();
    QMSessionFile::State state = currentState();
    const double position = state.position;
    state.position = 0.0;  // the position alone is no reason to write
    std::optional<std::string> playlistText;
    std::optional<std::string> stateText;
    if (all || shape != writtenShape_) {
        bool ok = false;
        // If composing fails, the stored playlist is left alone. The shape is noted all the same,
        // so ticks do not try again until the playlist changes.
        std::string text = QMPlaylistFileQM3::compose(*player_->playlist, &ok);
        if (ok) playlistText = std::move(text);
        writtenShape_ = shape;
    }
    // A new playlist text takes the state along even when that is unchanged, because the state's
    // index refers to that playlist.
    if (all || playlistText || state != writtenState_) {
        // Noted while the position is still 0; the real position is put back just for the text.
        writtenState_ = state;
        state.position = position;
        stateText = QMSessionFile::composeState(state);
    }
    if (!playlistText && !stateText) return;
    lastWrite_.start();
    {
        const std::lock_guard lock(mutex_);
        if (playlistText) pendingPlaylist_ = std::move(playlistText);
        if (stateText) pendingState_ = std::move(stateText);
    }
    wake_.notify_all();
    // The thread is started on the first write. The slots are already filled, so it finds its work
    // even though the wake-up came before it existed.
    if (!writer_.joinable()) {
        writer_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "halyard-session");
            writerLoop();
        });
    }
}

void ZDSessionKeeper::writerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || pendingPlaylist_ || pendingState_; });
        // A stop is obeyed only with both slots empty, so texts handed over before the destructor
        // ran are still written.
        if (!pendingPlaylist_ && !pendingState_) return;  // stopping, nothing left
        std::optional<std::string> playlist = std::move(pendingPlaylist_);
        std::optional<std::string> state = std::move(pendingState_);
        // An optional that has been moved from still holds a value. Without the resets the wait
        // above would return at once and write emptied texts.
        pendingPlaylist_.reset();
        pendingState_.reset();
        // The flag is used up by the first write of its file, so the damaged file is put aside
        // once and not replaced by later good ones.
        const bool playlistAside = playlist && keepPlaylistAside_;
        const bool stateAside = state && keepStateAside_;
        if (playlist) keepPlaylistAside_ = false;
        if (state) keepStateAside_ = false;
        // Set before the lock is released, so that saveAtQuit never sees empty slots while a write
        // is still under way. The disk work runs unlocked and does not hold up the main thread.
        writing_ = true;
        lock.unlock();
        // The playlist first: the state names its current entry.
        if (playlist && !QMSessionFile::writePlaylistText(folder_, *playlist, playlistAside))
            qWarning("Cannot write the session's playlist %s", QMSessionFile::playlistPath(folder_).c_str());
        if (state && !QMSessionFile::writeStateText(folder_, *state, stateAside))
            qWarning("Cannot write the session's settings %s", QMSessionFile::statePath(folder_).c_str());
        lock.lock();
        writing_ = false;
        // Sent after a failed write too, so a quit does not wait forever on a disk that refuses.
        written_.notify_all();
    }
}
