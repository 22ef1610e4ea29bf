#include "app/ZDInternalPlaylistModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <climits>
#include <unordered_map>

#include "controls/shaped_text.h"
#include "player/QMPlayer.h"
#include "storage/QMInternalPlaylistManager.h"

ZDInternalPlaylistModel::ZDInternalPlaylistModel(QObject* parent) : QAbstractListModel(parent) {}

void ZDInternalPlaylistModel::setPlayer(QMPlayer* player) {
    beginResetModel();
    player_ = player;
    read_ = false;
    sharedNames_.clear();
    endResetModel();
    refresh();
}

bool ZDInternalPlaylistModel::refresh() {
    const QMInternalPlaylistManager* store =
        player_ != nullptr ? player_->internalPlaylistManager.get() : nullptr;
    if (store == nullptr || (read_ && store->revision() == revision_)) return false;
    beginResetModel();
    read_ = true;
    revision_ = store->revision();
    sharedCounted_ = false;
    sharedNames_.clear();
    endResetModel();
    return true;
}

bool ZDInternalPlaylistModel::isShared(const std::string& name) const {
    if (!sharedCounted_) {
        sharedCounted_ = true;
        const auto& items = player_->internalPlaylistManager->items;
        std::unordered_map<std::string_view, int> seen;
        seen.reserve(items.size());
        for (const auto& item : items) {
            if (++seen[item.second] == 2) sharedNames_.insert(item.second);
        }
    }
    return sharedNames_.count(name) != 0;
}

int ZDInternalPlaylistModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || player_ == nullptr || !player_->internalPlaylistManager) return 0;
    const std::int64_t n = player_->internalPlaylistManager->count();
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

QVariant ZDInternalPlaylistModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& [path, name] = player_->internalPlaylistManager->items[static_cast<std::size_t>(index.row())];
    // The list and the field lay out at most the first few thousand
    // characters of a name.
    if (role == Qt::EditRole) return shapedPrefix(QString::fromStdString(name));
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        return shapedPrefix(rowLabel(name, path, isShared(name)));
    }
    return {};
}

QString ZDInternalPlaylistModel::rowLabel(const std::string& name, const std::string& path, bool shared) {
    const QString text = QString::fromStdString(name);
    if (!shared) return text;
    QString folder = QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).path();
    const QString home = QDir::homePath();
    if (home != QLatin1String("/") && (folder == home || folder.startsWith(home + QLatin1Char('/')))) {
        folder = QLatin1Char('~') + folder.mid(home.size());
    }
    return text + QStringLiteral(" — ") + folder;
}
