#include "app/app_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "core/QMPlayer.h"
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

void makeStoreFolder(const QMPlayer& player) {
    if (!player.internalPlaylistManager) return;
    const QString path = QString::fromStdString(player.internalPlaylistManager->storagePath);
    if (path.isEmpty()) return;
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        qWarning("Cannot create the folder %s for the store of playlists", qPrintable(folder));
}
