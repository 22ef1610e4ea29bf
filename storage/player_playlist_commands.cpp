// The player's playlist commands: opening and saving playlist files and the
// internal playlist store behind the playlist selector. Main thread only,
// like every player operation.
#include <utility>

#include "core/QMPlayer.h"
#include "storage/QMInternalPlaylistManager.h"
#include "storage/QMPlaylistFileFactory.h"

void QMPlayer::setInternalPlaylistStoragePath(const std::string& path) {
    internalPlaylistManager->storagePath = path;
}

void QMPlayer::openPlaylistFile(const std::string& path) {
    std::unique_ptr<IQMPlaylistFile> file = playlistFileFactory->createPlaylistFile(path);
    std::unique_ptr<QMPlaylist> loaded = file->load(path);
    file.reset();
    // Starts the loaded playlist's current entry, if it has one.
    setPlaylist(std::move(loaded));
    internalPlaylistManager->addPlaylistFile(playlist->name, path);
    internalPlaylistManager->save();  // failures are not reported to the user
}

void QMPlayer::savePlaylistFile(const std::string& path) {
    std::unique_ptr<IQMPlaylistFile> file = playlistFileFactory->createPlaylistFile(path);
    file->save(*playlist, path);  // failures are not reported to the user
    file.reset();
    internalPlaylistManager->addPlaylistFile(playlist->name, path);
    internalPlaylistManager->save();
}

void QMPlayer::selectInternalPlaylist(std::int32_t index) {
    QMInternalPlaylistManager& store = *internalPlaylistManager;
    if (index == store.currentIndex || index < 0 || index >= store.count()) return;
    const std::string path = store.itemAt(index).first;
    openPlaylistFile(path);
    store.currentIndex = index;
}
