// A button drawn from one image (play, previous, next, close, minimise,
// menu). Without an image it is invisible but still takes clicks: the play
// button shows the pause sign of the background behind it that way.
#pragma once

#include <QAbstractButton>

#include "controls/SvgImage.h"

class ZDImageButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QString imageName READ imageName WRITE setImageName)
public:
    explicit ZDImageButton(QWidget* parent = nullptr);

    SvgImage image() const { return image_; }
    void setImage(SvgImage image);  // repaints only when it is another image
    QString imageName() const { return name_; }
    void setImageName(const QString& name);  // SvgImage::named(name); for .ui files

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    SvgImage image_;
    QString name_;
    bool hovered_ = false;
};
