// The editable selector of stored playlists, styled for the dark window,
// with our own arrow image over the drop-down button.
#pragma once

#include <QComboBox>
#include <QRectF>

#include "controls/SvgImage.h"

class InternalPlaylistComboBoxCell : public QComboBox {
    Q_OBJECT
public:
    explicit InternalPlaylistComboBoxCell(QWidget* parent = nullptr);

    // The arrow drawn last; every paint reloads "internal_playlist_selector_arrow"
    // into it, replacing what was set.
    SvgImage dropdownIcon() const { return dropdownIcon_; }
    void setDropdownIcon(SvgImage icon) { dropdownIcon_ = std::move(icon); }

    static QRectF arrowRect(const QRectF& frame);  // (x + w - 24, y + 2, 21, 21)

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SvgImage dropdownIcon_;
    SvgImage namedArrow_;  // "internal_playlist_selector_arrow", read at the first drawing
};
