// How one playlist row is drawn: background, play icon on the playing row,
// track number, two information lines, length, the entry's place in the
// queue of entries to play next, and the separator line.
#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <cstdint>
#include <optional>

#include "controls/SvgImage.h"

class QPainter;

// One styled text of a row: its text (at most kMaxShapedCharacters of it,
// shapedPrefix), font and colour. Absent (nullopt from
// the attributed* functions) when the field has nothing to show.
struct PlaylistEntryText {
    QString text;
    QFont font;
    QColor colour;
    QSizeF size() const;  // natural size of the text in this font (one line high per line)
};

// A plain value: the controller fills it for each row before drawing it.
// Frames are in the table's coordinates, y growing downward (y is the top).
class PlaylistEntryCell {
public:
    bool active = false;
    std::int64_t trackNumber = 0;  // 0: no number
    std::optional<QString> info1, info2, lengthInfo;  // nullopt: absent (an empty string draws nothing too)
    // The second line in the row's muted colour (why the entry does not play).
    bool info2Muted = false;
    // The entry's place in the queue of entries to play next (1 plays
    // first), drawn under the length as a badge; 0: not queued.
    std::int64_t queuePlace = 0;
    SvgImage playIcon;
    QColor backgroundColor;  // invalid: no background is filled
    // The families of the texts; a family that is not installed falls back
    // to the application's default font, keeping the colour.
    QString fontFamily = QStringLiteral("Roboto");
    // The width of the playlist's widest track number (numberColumnWidth()
    // of its largest one): the info lines start after it, and never before
    // x + 34.
    qreal numberColumnWidth = 0;

    static QColor activeTextColour();  // yellow (0.973, 0.906, 0.11)
    static QColor textColourBlue();    // accent blue (0.29, 0.565, 0.886), also the line's
    QColor textColour() const;         // yellow on the active row, blue elsewhere
    // The row's text colour, muted: at 55 % over the row's background.
    QColor mutedTextColour() const;

    // `family` at pixelSize points (bold if asked), or the application's
    // default font when that family is not installed.
    static QFont fontOrDefault(const QString& family, int pixelSize, bool bold);

    std::optional<PlaylistEntryText> attributedTrackNumberValue() const;  // "%02ld"
    std::optional<PlaylistEntryText> attributedInfo1Value() const;        // bold 12
    std::optional<PlaylistEntryText> attributedInfo2Value() const;        // 10
    std::optional<PlaylistEntryText> attributedLengthInfoValue() const;   // 10
    std::optional<PlaylistEntryText> attributedQueuePlaceValue() const;   // bold 9, on the row's text colour

    // Pure functions of the frame (and of the texts, for the widths).
    QRectF trackNumberRectForBounds(const QRectF& frame) const;
    QRectF info1RectForBounds(const QRectF& frame) const;
    QRectF info2RectForBounds(const QRectF& frame) const;
    QRectF lengthInfoRectForBounds(const QRectF& frame) const;
    // The queue badge: under the length, as wide as its number and a margin
    // of 4 on each side (at least 14), 13 high; empty when not queued.
    QRectF queuePlaceRectForBounds(const QRectF& frame) const;
    static QRectF playIconRectForBounds(const QRectF& frame);  // (x + w - 53, y + 13, 6, 8)
    static QRectF lineRectForBounds(const QRectF& frame);      // (0, y + h, w + 5, 1)
    // Where the info lines start and end: after the number column, and
    // kInfoGap before the play icon's column (so before the length too).
    qreal infoLeft(const QRectF& frame) const;
    static qreal infoRight(const QRectF& frame);
    static constexpr qreal kInfoGap = 4;
    // The width of the number `largest` shows in this cell's number font.
    qreal numberColumnWidthFor(std::int64_t largest) const;

    // Draws the row; the separator line falls directly below the frame.
    void drawInteriorWithFrame(QPainter& painter, const QRectF& frame) const;
};

// The width rule of the text rectangles: the text's width, at most the
// distance from `left` to the frame's right edge, never negative.
qreal playlistTextWidth(qreal textWidth, qreal left, const QRectF& frame);
// Draws `text` on one line at rect's top left, its line breaks as spaces,
// ending in "…" where it is wider than rect (at most its first
// kMaxShapedCharacters are laid out).
void drawElidedLine(QPainter& painter, const QRectF& rect, const PlaylistEntryText& text);
// Draws the first line of `text` wrapped at rect's width (words that fit,
// a word longer than the width broken), clipped to rect.
void drawFirstLine(QPainter& painter, const QRectF& rect, const PlaylistEntryText& text);
