// Where the application keeps its files and where it looks for the user's:
// the store of playlists (playlists.json, in the documents folder unless the
// user's setting names another file), and the folders the file dialogs open
// in (the music folder, then the folder each dialog was last used in).
#pragma once

#include <QString>

class QMPlayer;
class QSettings;

// The setting that holds the store's full path.
inline constexpr const char* kInternalPlaylistStorageKey = "InternalPlaylistStorage";

// The setting that keeps the window's height (points) chosen by the user
// dragging its bottom edge; "[Window] Height" in the settings file.
inline constexpr const char* kWindowHeightKey = "Window/Height";

// The documents folder followed by "/playlists.json".
QString defaultInternalPlaylistStoragePath();

// The store's path from `settings`: the user's value when it is a
// non-empty string; otherwise (none, or a value of another type, which is
// logged) the default.
QString internalPlaylistStoragePath(const QSettings& settings);

// The dialogs that remember their folder across runs, each under its own key
// of the settings' [Dialogs] group.
enum class DialogFolder { AddFiles, AddFolder, OpenPlaylist, SavePlaylist, ExportPlaylist };

// Where a dialog opens: the folder it was last used in (dialogFolderKey),
// while that still is a folder; else the user's music folder, when there is
// one; else the home folder.
QString dialogFolder(const QSettings& settings, DialogFolder dialog);
// Remembers `folder` as where the dialog opens next time (the settings file
// is written when the settings object is, at the latest when it is
// destroyed). An empty folder is not remembered.
void rememberDialogFolder(QSettings& settings, DialogFolder dialog, const QString& folder);
// The dialog's key in the settings, with its group: "Dialogs/AddFilesFolder",
// "Dialogs/AddFolderFolder", "Dialogs/OpenPlaylistFolder",
// "Dialogs/SavePlaylistFolder", "Dialogs/ExportPlaylistFolder".
QString dialogFolderKey(DialogFolder dialog);

// The folder of the window's last session: $XDG_STATE_HOME/halyard, or
// ~/.local/state/halyard when that is not set (or not an absolute path).
QString sessionFolder();

// Creates the folder of the player's store file if it is missing, so that
// the store can be saved on a machine without a documents folder. Called
// before each command that saves the store.
void makeStoreFolder(const QMPlayer& player);
