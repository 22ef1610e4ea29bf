// A plain image in the window (the background behind the player's
// controls): one SvgImage drawn into the view's rectangle, nothing around
// it. Unlike ImageBasedView it never reshapes the window.
#pragma once

#include <QWidget>

#include "controls/SvgImage.h"

class ZDImageView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString imageName READ imageName WRITE setImageName)
public:
    explicit ZDImageView(QWidget* parent = nullptr);

    SvgImage image() const { return image_; }
    // Repaints only when the image is another one.
    void setImage(SvgImage image);
    QString imageName() const { return image_.isNull() ? QString() : name_; }
    void setImageName(const QString& name);  // SvgImage::named(name); for .ui files

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SvgImage image_;
    QString name_;
};
