#include "app/ZDCoverArtController.h"

#include <QLabel>
#include <QPixmap>
#include <QtGlobal>
#include <algorithm>

#include "app/ZDCoverArtReader.h"
#include "controls/SvgImage.h"
#include "player/QMPlayer.h"
#include "core/QMSource.h"
#include "ui_CoverArtView.h"

ZDCoverArtController::ZDCoverArtController(QWidget* parent)
    : ZDMultiFunctionalViewController(parent), reader_(new ZDCoverArtReader(this)) {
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
    if (isInternetStreamAddress(entry->source)) {
        reader_->cancel();
        showPicture(defaultCoverArt(), true);
        emit coverArtShown();
        return;
    }
    read(entry->source);
}

void ZDCoverArtController::read(const std::string& source) {
    // Large pictures are decoded straight to the size shown (JPEG scales
    // while decoding), which keeps a 3000 x 3000 scan from costing 36 MB.
    const QSize shownSize = coverArtView_->size() * coverArtView_->devicePixelRatioF();
    reader_->read(source, shownSize, [this, source, shownSize](ZDCoverArtReader::Result result) {
        if (!result.warning.isEmpty()) qWarning("%s", qPrintable(result.warning));
        switch (result.found) {
            case ZDCoverArtReader::Found::Picture:
                // Cut to the size asked for when it is as wide or as tall:
                // a larger page reads it again.
                pictureSource_ = result.image.width() >= shownSize.width() || result.image.height() >= shownSize.height()
                                     ? source
                                     : std::string();
                pictureSize_ = shownSize;
                showPicture(std::move(result.image), false);
                break;
            case ZDCoverArtReader::Found::NotAPicture:
                showPicture(QImage(), false);
                break;
            case ZDCoverArtReader::Found::None:
                showPicture(defaultCoverArt(), true);
                break;
        }
        emit coverArtShown();
    });
}

bool ZDCoverArtController::isReadingCoverArt() const {
    return reader_->isBusy();
}

void ZDCoverArtController::showPicture(QImage image, bool isDefault) {
    if (image.isNull() || isDefault) pictureSource_.clear();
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
    // A picture decoded for a smaller page is read again at the new size
    // (meanwhile the one shown is scaled up).
    const QSize shownSize = coverArtView_->size() * coverArtView_->devicePixelRatioF();
    if (!pictureSource_.empty() && !reader_->isBusy() &&
        (shownSize.width() > pictureSize_.width() || shownSize.height() > pictureSize_.height())) {
        read(pictureSource_);
    }
}
