#include "controls/InternalPlaylistComboBoxCell.h"

#include <QPaintEvent>
#include <QPainter>

namespace {

// Dark like the playlist rows: their grey, the selected rows' blue-grey,
// the accent blue for the frame in focus, light text; the drop-down button
// keeps its place but draws no arrow of its own, ours goes there.
const char* const kStyleSheet = R"(
QComboBox {
    background-color: #1c1c1c;
    color: #d6dbe1;
    border: 1px solid #2f3b48;
    border-radius: 3px;
    padding: 1px 26px 1px 6px;
    selection-background-color: #4a90e2;
    selection-color: #ffffff;
}
QComboBox:focus { border-color: #4a90e2; }
QComboBox:disabled { color: #6b7178; }
QComboBox::drop-down {
    subcontrol-origin: padding;
    subcontrol-position: top right;
    width: 24px;
    border: none;
    background: transparent;
}
QComboBox::down-arrow { image: none; width: 0px; height: 0px; }
QComboBox QLineEdit {
    background: transparent;
    color: #d6dbe1;
    border: none;
    selection-background-color: #4a90e2;
    selection-color: #ffffff;
}
QComboBox QAbstractItemView {
    background-color: #222222;
    color: #d6dbe1;
    border: 1px solid #2f3b48;
    selection-background-color: #293644;
    selection-color: #f8e71c;
    outline: 0;
}
)";

}  // namespace

InternalPlaylistComboBoxCell::InternalPlaylistComboBoxCell(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    // A typed name renames the playlist; it never becomes an item itself.
    setInsertPolicy(QComboBox::NoInsert);
    setStyleSheet(QString::fromLatin1(kStyleSheet));
}

QRectF InternalPlaylistComboBoxCell::arrowRect(const QRectF& frame) {
    return QRectF(frame.x() + frame.width() - 24, frame.y() + 2, 21, 21);
}

void InternalPlaylistComboBoxCell::paintEvent(QPaintEvent* event) {
    QComboBox::paintEvent(event);
    // The named arrow replaces whatever icon was set, at every drawing; the
    // document is read once per selector.
    static const QString kArrow = QStringLiteral("internal_playlist_selector_arrow");
    if (namedArrow_.isNull()) namedArrow_ = SvgImage::named(kArrow);
    dropdownIcon_ = namedArrow_;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    dropdownIcon_.draw(painter, arrowRect(QRectF(rect())));
}
