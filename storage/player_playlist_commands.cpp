// The player's playlist commands: opening and saving playlist files and the
// internal playlist store behind the playlist selector. Main thread only,
// like every player operation, except loadPlaylistFile, which any thread may
// run (it touches no player).
#include <utility>

#include "core/QMPlayer.h"
#include "core/QMTagReader.h"
#include "storage/QMInternalPlaylistManager.h"
#include "storage/QMPlaylistFileFactory.h"

void QMPlayer::setInternalPlaylistStoragePath(const std::string& path) {
    internalPlaylistManager->storagePath = path;
}

std::unique_ptr<QMPlaylist> QMPlayer::loadPlaylistFile(const std::string& path,
                                                       const QMTagReadControl* control) {
    // The factory holds no state: a fresh one serves any thread.
    std::unique_ptr<IQMPlaylistFile> file = QMPlaylistFileFactory().createPlaylistFile(path);
    return file->load(path, control);
}

void QMPlayer::adoptPlaylistFile(std::unique_ptr<QMPlaylist> loaded, const std::string& path) {
    // Starts the loaded playlist's current entry, if it has one.
    setPlaylist(std::move(loaded));
    internalPlaylistManager->addPlaylistFile(playlist->name, path);
    internalPlaylistManager->save();  // failures are not reported to the user
}

void QMPlayer::openPlaylistFile(const std::string& path) {
    std::unique_ptr<IQMPlaylistFile> file = playlistFileFactory->createPlaylistFile(path);
    std::unique_ptr<QMPlaylist> loaded = file->load(path);
    file.reset();
    adoptPlaylistFile(std::move(loaded), path);
}

void QMPlayer::savePlaylistFile(const std::string& path) {
    std::unique_ptr<IQMPlaylistFile> file = playlistFileFactory->createPlaylistFile(path);
    file->save(*playlist, path);  // failures are not reported to the user
    file.reset();
    internalPlaylistManager->addPlaylistFile(playlist->name, path);
    internalPlaylistManager->save();
}

bool QMPlayer::internalPlaylistToOpen(std::int32_t index, std::string& path) const {
    const QMInternalPlaylistManager& store = *internalPlaylistManager;
    if (index == store.currentIndex || index < 0 || index >= store.count()) return false;
    path = store.itemAt(index).first;
    return true;
}

bool QMPlayer::adoptInternalPlaylist(std::int32_t index, const std::string& path,
                                     std::unique_ptr<QMPlaylist> loaded) {
    std::string now;
    if (!internalPlaylistToOpen(index, now) || now != path) return false;
    adoptPlaylistFile(std::move(loaded), path);
    internalPlaylistManager->currentIndex = index;
    return true;
}

void QMPlayer::selectInternalPlaylist(std::int32_t index) {
    std::string path;
    if (!internalPlaylistToOpen(index, path)) return;
    openPlaylistFile(path);
    internalPlaylistManager->currentIndex = index;
}
