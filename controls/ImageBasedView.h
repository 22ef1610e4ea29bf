// A view that paints one image at its natural size, bottom-left aligned,
// and leaves everything else transparent; after loading (and after each
// resize) it gives the window the shape of what it painted. An image with a
// stretch band follows the view's height instead: its rows above the band
// stay at the top, those below it at the bottom, and the band's rows
// stretch or shrink to fill what lies between.
#pragma once

#include <QPixmap>
#include <QRegion>
#include <QWidget>

#include "controls/SvgImage.h"

class ImageBasedView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString viewImageName READ viewImageName WRITE setViewImageName)
    Q_PROPERTY(int stretchFrom READ stretchFrom WRITE setStretchFrom)
    Q_PROPERTY(int stretchTo READ stretchTo WRITE setStretchTo)
public:
    explicit ImageBasedView(QWidget* parent = nullptr);

    SvgImage viewImage() const { return image_; }
    void setViewImage(SvgImage image);
    QString viewImageName() const { return imageName_; }
    void setViewImageName(const QString& name);  // SvgImage::named(name); for .ui files

    // True after construction: the next paint sets the window's mask (its
    // shape and where it takes the pointer) from the painted image's alpha,
    // then drops to false until set again.
    bool repaint() const { return repaint_; }
    void setRepaint(bool repaint) { repaint_ = repaint; }

    // The band of the image's rows, in points from its top, that takes up
    // a difference between the view's height and the image's; none (the
    // image drawn at its natural size) unless 0 <= from < to <= its height.
    int stretchFrom() const { return stretchFrom_; }
    void setStretchFrom(int rows);
    int stretchTo() const { return stretchTo_; }
    void setStretchTo(int rows);
    bool stretches() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void reshapeWindow();
    void drawStretched(QPainter& painter);

    SvgImage image_;
    QString imageName_;
    bool repaint_ = true;
    int stretchFrom_ = -1;
    int stretchTo_ = -1;
    QPixmap natural_;  // the image at its natural size at the last ratio, for the stretched drawing
};

// Where a row of an image `imageHeight` tall lies in a view `viewHeight`
// tall when the rows [from, to) stretch to take up the difference: rows
// above the band stay, rows below move with the bottom edge, rows inside
// it are scaled. Caps that do not fit overlap (the bottom one wins).
qreal stretchedRow(qreal row, qreal imageHeight, qreal viewHeight, qreal from, qreal to);
// `region` (in the image's points) as it lies after that stretch.
QRegion stretchedRegion(const QRegion& region, int imageHeight, int viewHeight, int from, int to);
