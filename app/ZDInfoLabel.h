// A one-line text of the player area (title, second line, times, page
// name): text() keeps the whole text; what does not fit ends in "…".
#pragma once

#include <QLabel>

class ZDInfoLabel : public QLabel {
    Q_OBJECT
public:
    explicit ZDInfoLabel(QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
