#include "app/ZDPlaylistModel.h"

#include <QCoreApplication>
#include <QMimeData>
#include <algorithm>
#include <limits>

#include "app/display_text.h"
#include "controls/shaped_text.h"
#include "core/QMPlayer.h"

ZDPlaylistModel::ZDPlaylistModel(QObject* parent) : QAbstractTableModel(parent) {}

void ZDPlaylistModel::setPlayer(QMPlayer* player) {
    beginResetModel();
    player_ = player;
    endResetModel();
}

int ZDPlaylistModel::entryCount() const {
    if (player_ == nullptr || !player_->playlist) return 0;
    const std::int64_t n = player_->playlist->count();
    return static_cast<int>(std::min<std::int64_t>(n, std::numeric_limits<int>::max()));
}

const QMPlaylistEntry* ZDPlaylistModel::entry(int row) const {
    if (row < 0 || row >= entryCount()) return nullptr;
    return &player_->playlist->entryAt(row);
}

void ZDPlaylistModel::reload() {
    beginResetModel();
    endResetModel();
}

void ZDPlaylistModel::rowChanged(int row) {
    if (row < 0 || row >= rowCount()) return;
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void ZDPlaylistModel::appendEntries(std::vector<std::unique_ptr<QMPlaylistEntry>> entries) {
    if (player_ == nullptr || !player_->playlist || entries.empty()) return;
    const int first = entryCount();
    const std::int64_t last = std::min<std::int64_t>(
        static_cast<std::int64_t>(first) + static_cast<std::int64_t>(entries.size()) - 1,
        std::numeric_limits<int>::max() - 1);
    if (last < first) {  // past what a table can show: kept, not shown
        player_->playlist->addEntries(std::move(entries));
        return;
    }
    beginInsertRows(QModelIndex(), first, static_cast<int>(last));
    player_->playlist->addEntries(std::move(entries));
    endInsertRows();
}

void ZDPlaylistModel::removeEntryRows(int first, int count) {
    const int last = std::min(first + count, entryCount()) - 1;
    if (player_ == nullptr || first < 0 || last < first) return;
    std::vector<std::int64_t> indices;
    for (int row = first; row <= last; ++row) indices.push_back(row);
    beginRemoveRows(QModelIndex(), first, last);
    player_->removeEntries(indices);
    endRemoveRows();
}

int ZDPlaylistModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : entryCount();
}

int ZDPlaylistModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1;
}

QVariant ZDPlaylistModel::data(const QModelIndex& index, int role) const {
    const QMPlaylistEntry* e = entry(index.row());
    if (e == nullptr) return {};
    switch (role) {
        case Qt::DisplayRole:  // what screen readers say; the delegate draws the row
            return shapedPrefix(displayText(e->title).value_or(QString()));
        case Qt::ToolTipRole:
            return shapedPrefix(displayText(e->source).value_or(QString()));
        default:
            return {};
    }
}

Qt::ItemFlags ZDPlaylistModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::ItemIsDropEnabled;  // below the last row
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

QStringList ZDPlaylistModel::mimeTypes() const {
    return {QString::fromLatin1(kRowMimeType)};
}

QMimeData* ZDPlaylistModel::mimeData(const QModelIndexList& indexes) const {
    // Only the first of the dragged rows moves.
    int first = -1;
    for (const QModelIndex& index : indexes) {
        if (index.isValid() && (first < 0 || index.row() < first)) first = index.row();
    }
    if (first < 0) return nullptr;
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kRowMimeType), QByteArray::number(first));
    data->setData(QString::fromLatin1(kOwnerMimeType), ownerToken());
    return data;
}

Qt::DropActions ZDPlaylistModel::supportedDropActions() const {
    return Qt::MoveAction;
}

Qt::DropActions ZDPlaylistModel::supportedDragActions() const {
    return Qt::MoveAction;
}

QByteArray ZDPlaylistModel::ownerToken() const {
    return QByteArray::number(QCoreApplication::applicationPid()) + ':' +
           QByteArray::number(reinterpret_cast<quintptr>(this), 16);
}

int ZDPlaylistModel::draggedRow(const QMimeData* data) const {
    if (data == nullptr || !data->hasFormat(QString::fromLatin1(kRowMimeType))) return -1;
    if (data->data(QString::fromLatin1(kOwnerMimeType)) != ownerToken()) return -1;
    bool ok = false;
    const qlonglong row = data->data(QString::fromLatin1(kRowMimeType)).trimmed().toLongLong(&ok);
    if (!ok || row < 0 || row >= entryCount()) return -1;
    return static_cast<int>(row);
}

bool ZDPlaylistModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
                                      const QModelIndex&) const {
    return action == Qt::MoveAction && draggedRow(data) >= 0;
}

int ZDPlaylistModel::dropTarget(int from, int row, const QModelIndex& parent, int count) {
    if (count <= 0) return -1;
    if (parent.isValid()) return std::clamp(parent.row(), 0, count - 1);  // onto a row
    if (row < 0 || row >= count) return count - 1;                        // below the last row
    // Into the gap above `row`: moving down, the rows up to the gap close
    // in behind the entry, so it lands just above what stood at `row`.
    return from < row ? row - 1 : row;
}

bool ZDPlaylistModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                   const QModelIndex& parent) {
    if (action != Qt::MoveAction) return false;
    const int from = draggedRow(data);
    if (from < 0) return false;
    const int count = entryCount();
    const int to = dropTarget(from, row, parent, count);
    if (to < 0) return false;
    if (to == from) return true;
    // Qt names the destination as the row before which the moved row goes,
    // counted before the move.
    beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
    player_->playlist->moveEntry(from, to);
    endMoveRows();
    return true;
}
