// The cover art page: the picture embedded in the playing track's tags, else
// the picture of its folder (cover.jpg and the like), else the default cover
// art. The picture is read and decoded off the main thread
// (ZDCoverArtReader); until it arrives the page keeps what it shows.
#pragma once

#include <QImage>
#include <QSize>
#include <string>

#include "app/ZDMultiFunctionalViewController.h"

class QLabel;
class ZDCoverArtReader;

class ZDCoverArtController : public ZDMultiFunctionalViewController {
    Q_OBJECT
public:
    explicit ZDCoverArtController(QWidget* parent = nullptr);  // the page of "CoverArtView.ui"

    void initialize() override;  // "Cover Art"

    // The picture's square: kPictureSide points, or what a shorter page
    // leaves below kPictureMargin, centred across the page.
    static constexpr int kPictureSide = 300;
    static constexpr int kPictureMargin = 10;
    // Has the picture of the playlist's current entry read and shown (at
    // each change of track). An empty playlist leaves the page as it is; an
    // embedded picture that does not decode leaves it empty; a stream
    // address shows the default cover art at once.
    virtual void updateCoverArt();
    // Whether the picture asked for last has not been shown yet.
    bool isReadingCoverArt() const;

    QLabel* coverArtView() const { return coverArtView_; }
    // What the page shows: the picture, the default cover art, or nothing
    // (a null image), before scaling to the view.
    QImage shownImage() const { return shown_; }
    bool showsDefaultCoverArt() const { return showsDefault_; }

signals:
    // The picture asked for last is shown (or the default, or nothing).
    void coverArtShown();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Has the picture of `source` read at the page's size, then shown.
    void read(const std::string& source);
    void showPicture(QImage image, bool isDefault);
    void render();
    QImage defaultCoverArt() const;

    QLabel* coverArtView_ = nullptr;
    ZDCoverArtReader* reader_ = nullptr;  // a child of this page
    QImage shown_;
    bool showsDefault_ = false;
    // The file of the picture shown when it was cut to fit pictureSize_
    // (device pixels): a larger page reads it again. Empty otherwise.
    std::string pictureSource_;
    QSize pictureSize_;
};
