#include "app/ZDPlaylistView.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>

#include "app/ZDPlaylistEntryDelegate.h"
#include "app/ZDPlaylistModel.h"

ZDPlaylistView::ZDPlaylistView(QWidget* parent) : QTableView(parent) {
    setItemDelegate(new ZDPlaylistEntryDelegate(this));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(ZDPlaylistEntryDelegate::kRowHeight);
    verticalHeader()->setDefaultSectionSize(ZDPlaylistEntryDelegate::kRowHeight);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setDragDropOverwriteMode(false);
}

void ZDPlaylistView::startDrag(Qt::DropActions) {
    const QModelIndexList rows =
        selectionModel() != nullptr ? selectionModel()->selectedRows() : QModelIndexList{};
    if (rows.isEmpty() || model() == nullptr) return;
    QMimeData* dragged = model()->mimeData(rows);
    if (dragged == nullptr) return;

    // The picture under the pointer: the dragged row as it is drawn.
    const QRect rowRect = visualRect(rows.first());
    QPixmap picture(rowRect.size() * devicePixelRatioF());
    picture.setDevicePixelRatio(devicePixelRatioF());
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        painter.setOpacity(0.85);
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = QRect(QPoint(0, 0), rowRect.size());
        option.state |= QStyle::State_Selected;
        itemDelegate()->paint(&painter, option, rows.first());
    }

    auto* drag = new QDrag(this);
    drag->setMimeData(dragged);
    drag->setPixmap(picture);
    drag->setHotSpot(viewport()->mapFromGlobal(QCursor::pos()) - rowRect.topLeft());
    drag->exec(Qt::MoveAction, Qt::MoveAction);
}

void ZDPlaylistView::keyPressEvent(QKeyEvent* event) {
    // Ctrl+Return is the controller's Play Next, not a play of the row.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !event->modifiers().testFlag(Qt::ControlModifier) && currentIndex().isValid()) {
        emit rowActivated(currentIndex().row());
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        emit escapePressed();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void ZDPlaylistView::keyboardSearch(const QString& search) {
    // Qt hands on printable text only; a control character (Tab, Backspace
    // pass as text in some layouts) starts nothing.
    for (QChar c : search) {
        if (!c.isPrint()) return;
    }
    if (!search.isEmpty()) emit typed(search);
}

void ZDPlaylistView::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    // Below the last row there is no row, and nothing plays.
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid()) emit rowActivated(index.row());
}
