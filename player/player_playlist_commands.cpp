// The player's playlist commands: opening and saving playlist files and the
// internal playlist store behind the playlist selector. Main thread only,
// like every player operation, except loadPlaylistFile, which any thread may
// run (it touches no player).
#include <utility>

#include "player/QMPlayer.h"
#include "core/QMTagReader.h"
#include "storage/QMInternalPlaylistManager.h"
#include "storage/IQMPlaylistFile.h"
#include "storage/QMPlaylistFileFactory.h"
#include "log/log.h"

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
    // An untitled playlist is named after its file, so that the store lists
    // it under the name the selector shows.
    if (loaded->name.empty()) loaded->name = playlistNameOfFile(path);
    // Starts the loaded playlist's current entry, if it has one.
    setPlaylist(std::move(loaded));
    internalPlaylistManager->addPlaylistFile(playlist->name, path);
    saveStore();
}

bool QMPlayer::saveStore(std::string* reason) {
    std::string why;
    if (internalPlaylistManager->save(&why)) return true;
    HALYARD_LOG(Warning, Player, "the store of playlists %s could not be written: %s",
                internalPlaylistManager->storagePath.c_str(), why.c_str());
    if (reason != nullptr) *reason = std::move(why);
    return false;
}

void QMPlayer::openPlaylistFile(const std::string& path) {
    std::unique_ptr<IQMPlaylistFile> file = playlistFileFactory->createPlaylistFile(path);
    std::unique_ptr<QMPlaylist> loaded = file->load(path);
    file.reset();
    adoptPlaylistFile(std::move(loaded), path);
}

bool QMPlayer::savePlaylistFile(const std::string& path, std::string* reason) {
    // An untitled playlist is saved under its file's name, and keeps it.
    const bool untitled = playlist->name.empty();
    if (untitled) playlist->name = playlistNameOfFile(path);
    std::unique_ptr<IQMPlaylistFile> file = playlistFileFactory->createPlaylistFile(path);
    const bool saved = file->save(*playlist, path, reason);
    file.reset();
    if (!saved) {
        // Nothing changes: the playlist, the file that was there, the store.
        if (untitled) playlist->name.clear();
        return false;
    }
    internalPlaylistManager->addPlaylistFile(playlist->name, path);
    saveStore();
    return true;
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
