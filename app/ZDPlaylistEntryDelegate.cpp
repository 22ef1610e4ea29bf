#include "app/ZDPlaylistEntryDelegate.h"

#include <QPainter>

#include "app/ZDPlaylistModel.h"
#include "app/display_text.h"
#include "player/QMPlayer.h"
#include "core/QMPlaylistEntry.h"

ZDPlaylistEntryDelegate::ZDPlaylistEntryDelegate(QObject* parent)
    : QStyledItemDelegate(parent), playIcon_(SvgImage::named(QStringLiteral("playlist_play_icon"))) {}

QColor ZDPlaylistEntryDelegate::selectedRowColour() {
    return QColor::fromRgbF(0.161f, 0.212f, 0.267f, 1.0f);
}

QColor ZDPlaylistEntryDelegate::rowColour() {
    return QColor::fromRgbF(0.133f, 0.133f, 0.133f, 1.0f);
}

PlaylistEntryCell ZDPlaylistEntryDelegate::cellForEntry(const QMPlaylistEntry& entry, int row, bool selected,
                                                        const SvgImage& playIcon) {
    PlaylistEntryCell cell;
    cell.trackNumber = row + 1;
    // A station that plays shows its song now playing.
    const bool song = !entry.songTitle.empty();
    cell.info1 = ::displayText(song ? entry.songTitle : entry.title);
    cell.info2 = ::displayText(song ? entry.songArtist : entry.infoLine);
    // An entry that did not play says why instead.
    if (const std::optional<QString> why = failureText(entry.failure)) {
        cell.info2 = why;
        cell.info2Muted = true;
    }
    cell.lengthInfo = lengthText(entry.length);
    cell.active = entry.active;
    cell.playIcon = playIcon;
    cell.backgroundColor = selected ? selectedRowColour() : rowColour();
    return cell;
}

void ZDPlaylistEntryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    const auto* model = qobject_cast<const ZDPlaylistModel*>(index.model());
    const QMPlaylistEntry* entry = model != nullptr ? model->entry(index.row()) : nullptr;
    if (entry == nullptr) return;
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    // A row shows its entry's number in the playlist, also while find as
    // you type hides others.
    PlaylistEntryCell cell = cellForEntry(*entry, model->entryIndex(index.row()), selected, playIcon_);
    if (const QMPlayer* player = model->player()) cell.queuePlace = static_cast<std::int64_t>(player->queuePlace(entry));
    // Every row's title starts after the widest number of the playlist.
    const int rows = model->entryCount();
    if (rows != numberColumnRows_) {
        numberColumnRows_ = rows;
        numberColumnWidth_ = cell.numberColumnWidthFor(rows);
    }
    cell.numberColumnWidth = numberColumnWidth_;
    painter->save();
    cell.drawInteriorWithFrame(*painter,
                               QRectF(option.rect.x(), option.rect.y(), option.rect.width(), kCellHeight));
    painter->restore();
}

QSize ZDPlaylistEntryDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(option.rect.width(), kRowHeight);
}
