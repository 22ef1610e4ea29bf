// A view that paints one image at its natural size, bottom-left aligned,
// and leaves everything else transparent; after loading it gives the window
// the shape of what it painted.
#pragma once

#include <QRegion>
#include <QWidget>

#include "controls/SvgImage.h"

class ImageBasedView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString viewImageName READ viewImageName WRITE setViewImageName)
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

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void reshapeWindow();

    SvgImage image_;
    QString imageName_;
    bool repaint_ = true;
};
