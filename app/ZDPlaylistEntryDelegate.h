// Draws each playlist row as PlaylistEntryCell does, filled from the entry
// just before the row is drawn: rows are 55 points of cell and 1 of
// spacing, the cell's separator line falling on that last point.
#pragma once

#include <QStyledItemDelegate>

#include "controls/PlaylistEntryCell.h"

class QMPlaylistEntry;

class ZDPlaylistEntryDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kCellHeight = 55;
    static constexpr int kRowHeight = kCellHeight + 1;

    explicit ZDPlaylistEntryDelegate(QObject* parent = nullptr);

    // The row's cell (paint gives it the number column of the model's
    // largest number): number row + 1, title and second line (empty when not
    // valid UTF-8; why the entry did not play, muted, when it did not),
    // length ("--:--" when unknown), the active flag, the play
    // icon and the background of a selected or an ordinary row.
    static PlaylistEntryCell cellForEntry(const QMPlaylistEntry& entry, int row, bool selected,
                                          const SvgImage& playIcon);
    static QColor selectedRowColour();  // (0.161, 0.212, 0.267)
    static QColor rowColour();          // (0.133, 0.133, 0.133)

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    SvgImage playIcon_;  // "playlist_play_icon"
    // The number column's width for the row count it was measured for.
    mutable int numberColumnRows_ = -1;
    mutable qreal numberColumnWidth_ = 0;
};
