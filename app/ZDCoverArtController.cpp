#include "app/ZDCoverArtController.h"

#include <QBuffer>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QtGlobal>
#include <algorithm>

#include "controls/SvgImage.h"
#include "core/QMPlayer.h"
#include "ui_CoverArtView.h"

ZDCoverArtController::ZDCoverArtController(QWidget* parent) : ZDMultiFunctionalViewController(parent) {
    Ui::CoverArtView ui;
    ui.setupUi(this);
    coverArtView_ = ui.coverArtView;
}

void ZDCoverArtController::initialize() {
    setDisplayName(QStringLiteral("Cover Art"));
}

void ZDCoverArtController::updateCoverArt() {
    QMPlayer* p = player();
    if (p == nullptr || !p->playlist || p->playlist->count() == 0) return;
    const QMPlaylistEntry* entry = p->playlist->currentEntry();
    if (entry == nullptr) return;
    if (entry->coverArtSize == 0) {
        showPicture(defaultCoverArt(), true);
        return;
    }
    if (entry->coverArtSize < 0 || !entry->coverArt) {
        qWarning("Faulty cover art");
        showPicture(defaultCoverArt(), true);
        return;
    }
    // Copies the bytes: the entry keeps its own.
    QByteArray bytes(reinterpret_cast<const char*>(entry->coverArt.get()), entry->coverArtSize);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Large pictures are decoded straight to the size shown (JPEG scales
    // while decoding), which keeps a 3000 x 3000 scan from costing 36 MB.
    const QSize shownSize = coverArtView_->size() * coverArtView_->devicePixelRatioF();
    const QSize natural = reader.size();
    if (natural.isValid() && shownSize.isValid() &&
        (natural.width() > shownSize.width() || natural.height() > shownSize.height())) {
        reader.setScaledSize(natural.scaled(shownSize, Qt::KeepAspectRatio));
    }
    showPicture(reader.read(), false);  // a null image when the bytes are no picture
}

void ZDCoverArtController::showPicture(QImage image, bool isDefault) {
    shown_ = std::move(image);
    showsDefault_ = isDefault;
    render();
}

void ZDCoverArtController::render() {
    if (shown_.isNull()) {
        coverArtView_->clear();
        return;
    }
    const qreal ratio = coverArtView_->devicePixelRatioF();
    const QSize target = coverArtView_->size() * ratio;
    QImage scaled = shown_.size() == target
                        ? shown_
                        : shown_.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap pixmap = QPixmap::fromImage(std::move(scaled));
    pixmap.setDevicePixelRatio(ratio);
    coverArtView_->setPixmap(pixmap);
}

QImage ZDCoverArtController::defaultCoverArt() const {
    return SvgImage::named(QStringLiteral("default_cover_art"))
        .toImage(QSizeF(coverArtView_->size()), coverArtView_->devicePixelRatioF());
}

void ZDCoverArtController::resizeEvent(QResizeEvent* event) {
    ZDMultiFunctionalViewController::resizeEvent(event);
    // A square of at most kPictureSide points, smaller on a short page,
    // centred across the page, kPictureMargin below its top.
    const int side = std::max(0, std::min(kPictureSide, height() - 2 * kPictureMargin));
    coverArtView_->setGeometry((width() - side) / 2, kPictureMargin, side, side);
    if (showsDefault_) shown_ = defaultCoverArt();
    render();
}
