// Where the application keeps its files: the store of playlists
// (playlists.json, in the documents folder unless the user's setting names
// another file).
#pragma once

#include <QString>

class QMPlayer;
class QSettings;

// The setting that holds the store's full path.
inline constexpr const char* kInternalPlaylistStorageKey = "InternalPlaylistStorage";

// The documents folder followed by "/playlists.json".
QString defaultInternalPlaylistStoragePath();

// The store's path from `settings`: the user's value when it is a
// non-empty string; otherwise (none, or a value of another type, which is
// logged) the default.
QString internalPlaylistStoragePath(const QSettings& settings);

// Creates the folder of the player's store file if it is missing, so that
// the store can be saved on a machine without a documents folder. Called
// before each command that saves the store.
void makeStoreFolder(const QMPlayer& player);
