#include "controls/PlaylistEntryCell.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "tests/controls/render_support.h"

using namespace halyard::test;

namespace {

const QColor kYellow(248, 231, 28);
const QColor kBlue(74, 144, 226);
const QColor kRow(34, 34, 34);
const QColor kSelected(41, 54, 68);
const QColor kCanvas(255, 0, 255);  // what the cell never paints

PlaylistEntryCell row(bool active, bool selected) {
    PlaylistEntryCell cell;
    cell.active = active;
    cell.trackNumber = 7;
    cell.info1 = QStringLiteral("Title");
    cell.info2 = QStringLiteral("Artist - Album");
    cell.lengthInfo = QStringLiteral("03:25");
    cell.playIcon = SvgImage::named("playlist_play_icon");
    cell.backgroundColor = selected ? kSelected : kRow;
    return cell;
}

QImage paint(const PlaylistEntryCell& cell, const QRectF& frame, qreal ratio,
             QSizeF canvas = QSizeF(320, 120)) {
    QImage image = blankImage(canvas, ratio, kCanvas);
    QPainter painter(&image);
    cell.drawInteriorWithFrame(painter, frame);
    return image;
}

// Text pixels: close to the text colour although antialiased into the row.
int textPixels(const QImage& image, const QRectF& area, const QColor& colour) {
    return countNear(image, area, colour, 48);
}

}  // namespace

TEST(PlaylistEntryCell, TextColourFollowsTheActiveFlag) {
    PlaylistEntryCell cell;
    EXPECT_FALSE(cell.active);
    EXPECT_EQ(cell.textColour().rgba(), kBlue.rgba());
    cell.active = true;
    EXPECT_EQ(cell.textColour().rgba(), kYellow.rgba());
}

TEST(PlaylistEntryCell, TrackNumberText) {
    const struct {
        std::int64_t number;
        std::optional<QString> text;
    } cases[] = {{0, std::nullopt}, {1, "01"}, {7, "07"}, {99, "99"}, {123, "123"}, {-3, "-3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        PlaylistEntryCell cell;
        cell.trackNumber = c.number;
        const auto text = cell.attributedTrackNumberValue();
        ASSERT_EQ(text.has_value(), c.text.has_value());
        if (text) {
            EXPECT_EQ(text->text, *c.text);
        }
    }
}

TEST(PlaylistEntryCell, FontsAreRobotoOrTheDefault) {
    const QFont bold = PlaylistEntryCell::fontOrDefault("Roboto", 12, true);
    EXPECT_EQ(QFontInfo(bold).family(), "Roboto") << "fonts-roboto is installed by scripts/install-deps.sh";
    EXPECT_TRUE(QFontInfo(bold).bold());
    EXPECT_EQ(bold.pixelSize(), 12);
    EXPECT_EQ(PlaylistEntryCell::fontOrDefault("Roboto", 10, false).pixelSize(), 10);
    EXPECT_EQ(PlaylistEntryCell::fontOrDefault("No Such Family", 12, true), QGuiApplication::font());

    PlaylistEntryCell cell = row(true, false);
    cell.fontFamily = "No Such Family";
    ASSERT_TRUE(cell.attributedInfo1Value());
    EXPECT_EQ(cell.attributedInfo1Value()->font, QGuiApplication::font());
    EXPECT_EQ(cell.attributedInfo1Value()->colour.rgba(), kYellow.rgba());
    // Still drawn, in the row's colour.
    const QRectF frame(0, 0, 300, 55);
    EXPECT_GT(textPixels(paint(cell, frame, 1), cell.info1RectForBounds(frame), kYellow), 5);
}

TEST(PlaylistEntryCell, Rectangles) {
    PlaylistEntryCell cell = row(false, false);
    const auto width = [](const std::optional<PlaylistEntryText>& t) { return t->size().width(); };
    const qreal title = width(cell.attributedInfo1Value());
    const qreal info = width(cell.attributedInfo2Value());
    const qreal number = width(cell.attributedTrackNumberValue());
    const qreal length = width(cell.attributedLengthInfoValue());
    const qreal height10 = cell.attributedInfo2Value()->size().height();
    const qreal height12 = cell.attributedInfo1Value()->size().height();

    const struct {
        QRectF frame;
        QRectF number, info1, info2, length;
    } cases[] = {
        {{0, 0, 300, 55},
         {14, 13, number, height10},
         {34, 10, title, height12},
         {34, 30, info, height10},
         {260, 10, length, height10}},
        {{10, 112, 300, 55},
         {24, 125, number, height10},
         {44, 122, title, height12},
         {44, 142, info, height10},
         {270, 122, length, height10}},
        // Narrow: the number is cut at the frame's right edge, and the info
        // lines end before the play icon's column (53 + 4 points from the
        // right edge), so that they have no width at all.
        {{0, 0, 40, 55},
         {14, 13, std::min<qreal>(number, 26), height10},
         {34, 10, 0, height12},
         {34, 30, 0, height10},
         {0, 10, length, height10}},
        {{5, 0, 30, 55},
         {19, 13, std::min<qreal>(number, 16), height10},
         {39, 10, 0, height12},
         {39, 30, 0, height10},
         {-5, 10, length, height10}},
        {{0, 0, 10, 55}, {14, 13, 0, height10}, {34, 10, 0, height12}, {34, 30, 0, height10}, {-30, 10, length, height10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame.width());
        EXPECT_EQ(cell.trackNumberRectForBounds(c.frame), c.number);
        EXPECT_EQ(cell.info1RectForBounds(c.frame), c.info1);
        EXPECT_EQ(cell.info2RectForBounds(c.frame), c.info2);
        EXPECT_EQ(cell.lengthInfoRectForBounds(c.frame), c.length);
        EXPECT_EQ(PlaylistEntryCell::playIconRectForBounds(c.frame),
                  QRectF(c.frame.right() - 53, c.frame.y() + 13, 6, 8));
        EXPECT_EQ(PlaylistEntryCell::lineRectForBounds(c.frame),
                  QRectF(0, c.frame.bottom(), c.frame.width() + 5, 1));
    }
    // Absent texts have no size.
    PlaylistEntryCell empty;
    EXPECT_EQ(empty.info1RectForBounds({0, 0, 300, 55}), QRectF(34, 10, 0, 0));

    // A long title is as wide as the column: from x + 34 to 4 points before
    // the play icon.
    PlaylistEntryCell longTitle = cell;
    longTitle.info1 = QString(400, QLatin1Char('W'));
    EXPECT_EQ(longTitle.info1RectForBounds({0, 0, 300, 55}), QRectF(34, 10, 300 - 57 - 34, height12));
    longTitle.numberColumnWidth = 30;  // a wide number column moves the info lines
    EXPECT_EQ(longTitle.info1RectForBounds({0, 0, 300, 55}), QRectF(50, 10, 300 - 57 - 50, height12));
    EXPECT_EQ(longTitle.info2RectForBounds({0, 0, 300, 55}).left(), 50);

    // The length text is never wider than 40, even in a wide row.
    cell.lengthInfo = QStringLiteral("1000:00 and more words");
    EXPECT_EQ(cell.lengthInfoRectForBounds({0, 0, 300, 55}).width(), 40);
}

TEST(PlaylistEntryCell, WidthRule) {
    const QRectF frame(10, 0, 100, 55);  // right edge at 110
    const struct {
        qreal text, left, expected;
    } cases[] = {{30, 44, 30}, {80, 44, 66}, {30, 110, 0}, {30, 130, 0}, {-4, 44, 0}, {0, 44, 0}};
    for (const auto& c : cases) EXPECT_EQ(playlistTextWidth(c.text, c.left, frame), c.expected) << c.text << " " << c.left;
}

// Yellow text and the play icon on the playing row only; the selected row's
// background is the only one of its colour.
TEST(PlaylistEntryCell, ActiveAndSelectedRows) {
    const struct {
        bool active, selected;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (qreal ratio : {1.0, 1.5}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "ratio " << ratio << " active " << c.active << " selected "
                                            << c.selected);
            const PlaylistEntryCell cell = row(c.active, c.selected);
            const QRectF frame(8, 20, 300, 55);
            const QImage image = paint(cell, frame, ratio);
            const QColor background = c.selected ? kSelected : kRow;
            const QColor text = c.active ? kYellow : kBlue;
            const QColor otherText = c.active ? kBlue : kYellow;

            EXPECT_EQ(pixelAt(image, QPointF(10, 22)), background);
            EXPECT_EQ(pixelAt(image, QPointF(300, 70)), background);
            EXPECT_EQ(pixelAt(image, QPointF(5, 30)), kCanvas) << "painted outside the frame";

            for (const QRectF& area : {cell.trackNumberRectForBounds(frame), cell.info1RectForBounds(frame),
                                       cell.info2RectForBounds(frame), cell.lengthInfoRectForBounds(frame)}) {
                EXPECT_GT(textPixels(image, area, text), 2) << area.x() << "," << area.y();
                EXPECT_EQ(textPixels(image, area, otherText), 0) << area.x() << "," << area.y();
            }
            const QRectF icon = PlaylistEntryCell::playIconRectForBounds(frame);
            EXPECT_EQ(icon, QRectF(255, 33, 6, 8));
            if (c.active) {
                EXPECT_EQ(pixelAt(image, QPointF(256, 37)), kYellow);  // the triangle's left middle
                EXPECT_EQ(countOther(image, icon.adjusted(-3, -3, 3, 3), background),
                          countOther(image, icon, background)) << "icon drawn outside its box";
            } else {
                EXPECT_EQ(countOther(image, icon, background), 0);
            }
        }
    }
}

// The line runs from x = 0 of the table to w + 5, one point tall, directly
// below the frame, blue on every row; at 1.5 its edges are rounded to whole
// device pixels like every aliased fill.
TEST(PlaylistEntryCell, SeparatorLine) {
    for (qreal ratio : {1.0, 1.5}) {
        for (bool active : {false, true}) {
            SCOPED_TRACE(testing::Message() << "ratio " << ratio << " active " << active);
            const QRectF frame(10, 21, 201, 55);
            const QImage image = paint(row(active, false), frame, ratio, QSizeF(230, 90));
            const QRect line = deviceRect(QRectF(0, 76, 206, 1), ratio);
            EXPECT_EQ(line, deviceRect(PlaylistEntryCell::lineRectForBounds(frame), ratio));
            EXPECT_EQ(countOtherInDevice(image, line, kBlue), 0);
            EXPECT_EQ(countNearInDevice(image, line.translated(line.width(), 0), kBlue), 0) << "longer than w + 5";
            EXPECT_EQ(countNearInDevice(image, line.translated(0, line.height()), kBlue), 0) << "taller";
            EXPECT_EQ(countNearInDevice(image, QRect(line.left(), line.top() - 1, line.width(), 1), kBlue), 0) << "inside the frame";
            EXPECT_EQ(pixelAt(image, QPointF(5, 76.5)), kBlue) << "starts at x = 0, left of the frame";
        }
    }
}

// Nothing of an absent or empty field is drawn: only the row's background
// and line remain.
TEST(PlaylistEntryCell, AbsentAndEmptyFieldsDrawNothing) {
    const QRectF frame(0, 0, 300, 55);
    PlaylistEntryCell absent;
    absent.active = true;
    absent.backgroundColor = kRow;
    PlaylistEntryCell empty = absent;
    empty.info1 = QString();
    empty.info2 = QStringLiteral("");
    empty.lengthInfo = QString();
    for (const PlaylistEntryCell* cell : {&absent, &empty}) {
        const QImage image = paint(*cell, frame, 1.5);
        EXPECT_EQ(countOther(image, frame, kRow), 0);
    }
    EXPECT_EQ(paint(absent, frame, 1.5), paint(empty, frame, 1.5));
}

// Below 34 points of width there is no room for the info lines.
TEST(PlaylistEntryCell, NarrowCellShowsNoInfoLines) {
    PlaylistEntryCell cell = row(false, false);
    cell.trackNumber = 0;
    cell.lengthInfo.reset();
    for (qreal width : {33.0, 20.0, 0.0}) {
        SCOPED_TRACE(width);
        const QRectF frame(0, 0, width, 55);
        const QImage image = paint(cell, frame, 1.5, QSizeF(60, 60));
        EXPECT_EQ(textPixels(image, QRectF(), kBlue), countNear(image, QRectF(0, 55, 60, 1), kBlue, 48));
    }
}

// A length wider than 40 points shows the words that fit on its first line
// and nothing more: exactly what the first word alone shows.
TEST(PlaylistEntryCell, LongLengthShowsTheWordsThatFit) {
    const QRectF frame(0, 0, 300, 55);
    PlaylistEntryCell longer = row(false, false);
    longer.info1.reset();
    longer.info2.reset();
    longer.trackNumber = 0;
    longer.lengthInfo = QStringLiteral("01:01 and some words beyond");
    PlaylistEntryCell firstWord = longer;
    firstWord.lengthInfo = QStringLiteral("01:01");
    ASSERT_GT(longer.attributedLengthInfoValue()->size().width(), 40);
    for (qreal ratio : {1.0, 1.5}) {
        const QImage image = paint(longer, frame, ratio);
        EXPECT_GT(textPixels(image, QRectF(260, 10, 40, 14), kBlue), 5);
        EXPECT_EQ(image, paint(firstWord, frame, ratio));
    }
    // One word wider than the rectangle is broken, not left out.
    PlaylistEntryCell oneWord = longer;
    oneWord.lengthInfo = QStringLiteral("0123456789012345678901234567890");
    const QImage image = paint(oneWord, frame, 1);
    EXPECT_GT(textPixels(image, QRectF(260, 10, 40, 14), kBlue), 5);
    EXPECT_EQ(countOther(image, QRectF(260, 24, 40, 30), kRow), 0) << "a second line shows";
}

// A title or second line wider than its column ends in "…" before the play
// icon and the length: nothing of it reaches their column, and the column
// is filled to its end.
TEST(PlaylistEntryCell, LongInfoLinesEndInAnEllipsisBeforeTheTimeColumn) {
    const QRectF frame(0, 0, 300, 55);
    const qreal right = PlaylistEntryCell::infoRight(frame);
    ASSERT_EQ(right, 300 - 53 - 4);
    PlaylistEntryCell cell = row(true, false);
    cell.info1 = QStringLiteral("A Very Long Title That Goes On And On Past The Play Icon And The Length Of It");
    cell.info2 = QStringLiteral("An Artist With A Long Name - And An Album Whose Name Is Longer Still, Much Longer");
    ASSERT_GT(cell.attributedInfo1Value()->size().width(), 400);
    ASSERT_GT(cell.attributedInfo2Value()->size().width(), 300);
    PlaylistEntryCell without = cell;
    without.info1.reset();
    without.info2.reset();
    for (qreal ratio : {1.0, 1.5}) {
        SCOPED_TRACE(ratio);
        const QImage image = paint(cell, frame, ratio);
        const QImage bare = paint(without, frame, ratio);
        // From the column's end to the row's right edge the row is what it
        // is without the info lines: the icon and the length alone.
        const QRect beyond = deviceRect(QRectF(right, 0, frame.width() - right, 55), ratio);
        EXPECT_EQ(image.copy(beyond), bare.copy(beyond));
        // Both lines reach the last points of their column, where the
        // ellipsis lies (its dots, faint at ratio 1).
        EXPECT_GT(countOther(image, QRectF(right - 14, 10, 14, 16), kRow, 24), 2);
        EXPECT_GT(countOther(image, QRectF(right - 14, 30, 14, 14), kRow, 24), 2);
    }
    // The ellipsis itself: the end of the title is drawn as "…".
    PlaylistEntryCell cut = cell;
    const PlaylistEntryText title = *cell.attributedInfo1Value();
    const QString shown = QFontMetricsF(title.font).elidedText(title.text, Qt::ElideRight, right - 34);
    ASSERT_TRUE(shown.endsWith(QChar(0x2026)));
    cut.info1 = shown;
    EXPECT_EQ(paint(cell, frame, 1), paint(cut, frame, 1));
}

// A number of four digits gets a column of its own: none of its pixels
// touches the title's, whose start moves right; numbers of two digits leave
// the title where it always was.
TEST(PlaylistEntryCell, AFourDigitNumberDoesNotPrintIntoTheTitle) {
    const QRectF frame(0, 0, 300, 55);
    // The leftmost and rightmost device columns holding text pixels.
    const auto columns = [](const QImage& image, const QColor& colour) {
        int first = image.width(), last = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (nearColour(image.pixelColor(x, y), colour, 48)) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
        return std::pair{first, last};
    };
    PlaylistEntryCell number = row(false, false);
    number.info1.reset();
    number.info2.reset();
    number.lengthInfo.reset();
    number.trackNumber = 8888;
    PlaylistEntryCell title = row(false, false);
    title.trackNumber = 0;
    title.info2.reset();
    title.lengthInfo.reset();
    title.info1 = QStringLiteral("Wide Title");
    const qreal column = number.numberColumnWidthFor(9999);
    for (qreal ratio : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(ratio);
        const QRectF band(0, 8, 300, 18);  // the title's line, and the number
        const auto numberColumns = columns(paint(number, frame, ratio).copy(deviceRect(band, ratio)), kBlue);
        // Without a number column the title starts where four digits end.
        const auto plain = columns(paint(title, frame, ratio).copy(deviceRect(band, ratio)), kBlue);
        ASSERT_GE(numberColumns.second, 0);
        EXPECT_LE(plain.first, numberColumns.second + 1) << "the fixture shows no overlap";
        title.numberColumnWidth = column;
        const auto moved = columns(paint(title, frame, ratio).copy(deviceRect(band, ratio)), kBlue);
        title.numberColumnWidth = 0;
        EXPECT_GE(moved.first - numberColumns.second, static_cast<int>(3 * ratio));
    }
    // Two digits: the title stays at x + 34.
    PlaylistEntryCell two = row(false, false);
    two.numberColumnWidth = two.numberColumnWidthFor(99);
    EXPECT_EQ(two.infoLeft(frame), 34);
    EXPECT_GT(column, two.numberColumnWidth);
}

// A queued entry's place: a badge of the row's text colour under the
// length, its number in the row's background colour, as wide as the number
// needs; no badge for an entry that is not queued.
TEST(PlaylistEntryCell, QueuePlaceBadge) {
    const struct {
        std::int64_t place;
        bool active;
    } cases[] = {{0, false}, {1, false}, {3, true}, {12, false}, {120, true}};
    const QRectF frame(8, 20, 300, 55);
    for (qreal ratio : {1.0, 1.5}) {
        qreal lastWidth = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "ratio " << ratio << " place " << c.place);
            PlaylistEntryCell cell = row(c.active, false);
            cell.queuePlace = c.place;
            const QImage image = paint(cell, frame, ratio);
            const QRectF badge = cell.queuePlaceRectForBounds(frame);
            const QRectF under(frame.right() - 40, frame.y() + 31, 36, 13);  // where a badge goes
            if (c.place == 0) {
                EXPECT_TRUE(badge.isNull());
                EXPECT_EQ(countOther(image, under, kRow), 0) << "a badge without a place";
                continue;
            }
            const QColor colour = c.active ? kYellow : kBlue;
            EXPECT_EQ(badge.left(), frame.right() - 40);
            EXPECT_GE(badge.top(), cell.lengthInfoRectForBounds(frame).bottom());
            EXPECT_LE(badge.bottom(), frame.bottom());
            EXPECT_GE(badge.width(), 14);
            EXPECT_GE(badge.width(), lastWidth);  // more digits, no narrower
            lastWidth = badge.width();
            // Filled (but for the number and the rounded corners) ...
            EXPECT_GT(countNear(image, badge, colour, 8), badge.width() * badge.height() * ratio * ratio / 2);
            EXPECT_EQ(pixelAt(image, QPointF(badge.left() + 1.5, badge.center().y())), colour);
            // ... with the number in the row's colour inside it, and nothing
            // of it outside.
            EXPECT_GT(countNear(image, badge.adjusted(2, 2, -2, -2), kRow, 48), 2);
            EXPECT_EQ(countOther(image, QRectF(badge.right() + 1, badge.top(), 3, badge.height()), kRow), 0);
        }
    }
}
