#include "app/ZDPlaylistModel.h"

#include <QCoreApplication>
#include <QMimeData>
#include <algorithm>
#include <limits>

#include "app/display_text.h"
#include "controls/shaped_text.h"
#include "player/QMPlayer.h"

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

int ZDPlaylistModel::entryIndex(int row) const {
    if (row < 0) return -1;
    if (shown_) {
        if (row >= static_cast<int>(shown_->size())) return -1;
        const int index = (*shown_)[static_cast<std::size_t>(row)];
        return index < entryCount() ? index : -1;
    }
    return row < entryCount() ? row : -1;
}

int ZDPlaylistModel::rowOfEntry(int index) const {
    if (index < 0 || index >= entryCount()) return -1;
    if (!shown_) return index;
    const auto at = std::lower_bound(shown_->begin(), shown_->end(), index);
    return at != shown_->end() && *at == index ? static_cast<int>(at - shown_->begin()) : -1;
}

const QMPlaylistEntry* ZDPlaylistModel::entry(int row) const {
    const int index = entryIndex(row);
    if (index < 0) return nullptr;
    return &player_->playlist->entryAt(index);
}

void ZDPlaylistModel::refilter() {
    if (!filter_.active() || player_ == nullptr || !player_->playlist) {
        shown_.reset();
        return;
    }
    shown_ = filter_.matches(*player_->playlist);
}

void ZDPlaylistModel::reload() {
    beginResetModel();
    refilter();
    endResetModel();
}

void ZDPlaylistModel::setFindText(const QString& text) {
    filter_.setText(text);
    // Every entry shown, and it stays so: no reset.
    if (filter_.active() || shown_) reload();
    // The texts are kept only while there is something to find.
    if (!filter_.active()) filter_.forget();
}

void ZDPlaylistModel::prepareFind() {
    if (player_ != nullptr && player_->playlist) filter_.prepare(*player_->playlist);
}

void ZDPlaylistModel::entryChanged(int index) {
    const int row = rowOfEntry(index);
    if (row < 0) return;
    emit dataChanged(this->index(row, 0), this->index(row, columnCount() - 1));
}

void ZDPlaylistModel::appendEntries(std::vector<std::unique_ptr<QMPlaylistEntry>> entries) {
    if (player_ == nullptr || !player_->playlist || entries.empty()) return;
    if (shown_) {
        // Of the new entries, those that hold the words become rows at the
        // end (every shown entry stands before them).
        const int before = entryCount();
        player_->playlist->addEntries(std::move(entries));
        const std::vector<int> found = filter_.matches(*player_->playlist, before);
        if (found.empty()) return;
        const int first = static_cast<int>(shown_->size());
        const int last = static_cast<int>(std::min<std::size_t>(shown_->size() + found.size(),
                                                                std::numeric_limits<int>::max())) -
                         1;
        if (last < first) return;
        beginInsertRows(QModelIndex(), first, last);
        shown_->insert(shown_->end(), found.begin(), found.begin() + (last - first + 1));
        endInsertRows();
        return;
    }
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
    const int last = std::min(first + count, rowCount()) - 1;
    if (player_ == nullptr || first < 0 || last < first) return;
    std::vector<std::int64_t> indices;
    for (int row = first; row <= last; ++row) indices.push_back(entryIndex(row));
    beginRemoveRows(QModelIndex(), first, last);
    player_->removeEntries(indices);
    if (shown_) {
        // The rows after them name entries that moved up by as many of the
        // removed ones as stood before them (the removed are in order).
        shown_->erase(shown_->begin() + first, shown_->begin() + last + 1);
        for (int& index : *shown_) {
            const auto removedBefore =
                std::lower_bound(indices.begin(), indices.end(), index) - indices.begin();
            index -= static_cast<int>(removedBefore);
        }
    }
    endRemoveRows();
}

int ZDPlaylistModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return shown_ ? static_cast<int>(std::min<std::size_t>(shown_->size(), std::numeric_limits<int>::max()))
                  : entryCount();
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
    // While words are set, rows are neither dragged nor dropped onto.
    if (shown_) return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    if (!index.isValid()) return Qt::ItemIsDropEnabled;  // below the last row
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

QStringList ZDPlaylistModel::mimeTypes() const {
    return {QString::fromLatin1(kRowMimeType)};
}

QMimeData* ZDPlaylistModel::mimeData(const QModelIndexList& indexes) const {
    if (shown_) return nullptr;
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
    return action == Qt::MoveAction && !shown_ && draggedRow(data) >= 0;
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
    if (action != Qt::MoveAction || shown_) return false;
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
