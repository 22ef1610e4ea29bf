// The cover art page: the picture embedded in the playing track's tags, or
// the default cover art when it has none.
#pragma once

#include <QImage>

#include "app/ZDMultiFunctionalViewController.h"

class QLabel;

class ZDCoverArtController : public ZDMultiFunctionalViewController {
    Q_OBJECT
public:
    explicit ZDCoverArtController(QWidget* parent = nullptr);  // the page of "CoverArtView.ui"

    void initialize() override;  // "Cover Art"

    // The picture's square: kPictureSide points, or what a shorter page
    // leaves below kPictureMargin, centred across the page.
    static constexpr int kPictureSide = 300;
    static constexpr int kPictureMargin = 10;
    // Shows the picture of the playlist's current entry (at each change of
    // track). An empty playlist leaves the page as it is; a picture that
    // does not decode leaves it empty.
    virtual void updateCoverArt();

    QLabel* coverArtView() const { return coverArtView_; }
    // What the page shows: the picture, the default cover art, or nothing
    // (a null image), before scaling to the view.
    QImage shownImage() const { return shown_; }
    bool showsDefaultCoverArt() const { return showsDefault_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showPicture(QImage image, bool isDefault);
    void render();
    QImage defaultCoverArt() const;

    QLabel* coverArtView_ = nullptr;
    QImage shown_;
    bool showsDefault_ = false;
};
