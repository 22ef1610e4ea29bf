#include "app/app_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "player/QMPlayer.h"
#include "storage/QMInternalPlaylistManager.h"

QString defaultInternalPlaylistStoragePath() {
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty()) documents = QDir::homePath();
    return documents + QStringLiteral("/playlists.json");
}

QString internalPlaylistStoragePath(const QSettings& settings) {
    const QVariant stored = settings.value(QLatin1String(kInternalPlaylistStorageKey));
    if (!stored.isValid()) return defaultInternalPlaylistStoragePath();
    if (stored.typeId() != QMetaType::QString || stored.toString().isEmpty()) {
        qWarning("The setting %s is not a file path (a text); the store of playlists stays at %s",
                 kInternalPlaylistStorageKey, qPrintable(defaultInternalPlaylistStoragePath()));
        return defaultInternalPlaylistStoragePath();
    }
    return stored.toString();
}

QString dialogFolderKey(DialogFolder dialog) {
    switch (dialog) {
        case DialogFolder::AddFiles:
            return QStringLiteral("Dialogs/AddFilesFolder");
        case DialogFolder::AddFolder:
            return QStringLiteral("Dialogs/AddFolderFolder");
        case DialogFolder::OpenPlaylist:
            return QStringLiteral("Dialogs/OpenPlaylistFolder");
        case DialogFolder::SavePlaylist:
            return QStringLiteral("Dialogs/SavePlaylistFolder");
        case DialogFolder::ExportPlaylist:
            return QStringLiteral("Dialogs/ExportPlaylistFolder");
    }
    return QStringLiteral("Dialogs/AddFilesFolder");
}

QString dialogFolder(const QSettings& settings, DialogFolder dialog) {
    const QVariant stored = settings.value(dialogFolderKey(dialog));
    // A folder since removed, or a value that is no path, gives way to the
    // music folder.
    if (stored.typeId() == QMetaType::QString && !stored.toString().isEmpty() &&
        QFileInfo(stored.toString()).isDir()) {
        return stored.toString();
    }
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (!music.isEmpty() && QFileInfo(music).isDir()) return music;
    return QDir::homePath();
}

void rememberDialogFolder(QSettings& settings, DialogFolder dialog, const QString& folder) {
    if (folder.isEmpty()) return;
    settings.setValue(dialogFolderKey(dialog), folder);
}

QString sessionFolder() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state)) state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/halyard");
}

void makeStoreFolder(const QMPlayer& player) {
    if (!player.internalPlaylistManager) return;
    const QString path = QString::fromStdString(player.internalPlaylistManager->storagePath);
    if (path.isEmpty()) return;
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        qWarning("Cannot create the folder %s for the store of playlists", qPrintable(folder));
}
