#include "controls/PlaylistEntryCell.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "controls/shaped_text.h"

namespace {

bool faceInstalled(const QString& family, bool bold) {
    // Asking fontconfig for every row of every paint is slow; the installed
    // faces do not change while the program runs.
    static QHash<QString, bool> known;
    const QString key = family + (bold ? QStringLiteral("/bold") : QStringLiteral("/regular"));
    const auto found = known.constFind(key);
    if (found != known.constEnd()) return *found;
    bool installed = QFontDatabase::families().contains(family);
    if (installed && bold) {
        const QStringList styles = QFontDatabase::styles(family);
        installed = std::any_of(styles.begin(), styles.end(),
                                [](const QString& style) { return style.contains(QLatin1String("Bold")); });
    }
    known.insert(key, installed);
    return installed;
}

std::optional<PlaylistEntryText> styled(const std::optional<QString>& text, const QFont& font,
                                        const QColor& colour) {
    if (!text) return std::nullopt;
    return PlaylistEntryText{shapedPrefix(*text), font, colour};
}

QRectF textRect(const std::optional<PlaylistEntryText>& text, qreal left, qreal top, qreal maxWidth) {
    const QSizeF size = text ? text->size() : QSizeF(0, 0);
    return QRectF(left, top, std::clamp<qreal>(size.width(), 0, std::max<qreal>(0, maxWidth)), size.height());
}

// Where each text goes in a frame: the layout of a row.
QRectF numberRect(const std::optional<PlaylistEntryText>& t, const QRectF& f) {
    return textRect(t, f.x() + 14, f.y() + 13, f.width() - 14);
}
QRectF firstLineRect(const std::optional<PlaylistEntryText>& t, const QRectF& f, qreal left) {
    return textRect(t, left, f.y() + 10, PlaylistEntryCell::infoRight(f) - left);
}
QRectF secondLineRect(const std::optional<PlaylistEntryText>& t, const QRectF& f, qreal left) {
    return textRect(t, left, f.y() + 30, PlaylistEntryCell::infoRight(f) - left);
}
QRectF lengthRect(const std::optional<PlaylistEntryText>& t, const QRectF& f) {
    return textRect(t, f.x() + f.width() - 40, f.y() + 10, 40);
}

void drawText(QPainter& painter, const QRectF& rect, const std::optional<PlaylistEntryText>& text) {
    if (text && !text->text.isEmpty()) drawFirstLine(painter, rect, *text);
}

// Elided against the whole column: the text's own rectangle is as wide as
// the text, which a measure of the same text may find a hair too narrow.
void drawElided(QPainter& painter, const QRectF& rect, const QRectF& frame,
                const std::optional<PlaylistEntryText>& text) {
    if (!text || text->text.isEmpty()) return;
    const QRectF column(rect.left(), rect.top(), std::max<qreal>(0, PlaylistEntryCell::infoRight(frame) - rect.left()),
                        rect.height());
    drawElidedLine(painter, column, *text);
}

}  // namespace

QSizeF PlaylistEntryText::size() const { return QFontMetricsF(font).size(0, text); }

QColor PlaylistEntryCell::activeTextColour() { return QColor::fromRgbF(0.973f, 0.906f, 0.11f); }

QColor PlaylistEntryCell::textColourBlue() { return QColor::fromRgbF(0.29f, 0.565f, 0.886f); }

QColor PlaylistEntryCell::textColour() const { return active ? activeTextColour() : textColourBlue(); }

QColor PlaylistEntryCell::mutedTextColour() const {
    QColor colour = textColour();
    colour.setAlphaF(0.55f);
    return colour;
}

QFont PlaylistEntryCell::fontOrDefault(const QString& family, int pixelSize, bool bold) {
    if (!faceInstalled(family, bold)) return QGuiApplication::font();
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return font;
}

std::optional<PlaylistEntryText> PlaylistEntryCell::attributedTrackNumberValue() const {
    if (trackNumber == 0) return std::nullopt;
    return styled(QString::asprintf("%02lld", static_cast<long long>(trackNumber)),
                  fontOrDefault(fontFamily, 10, false), textColour());
}

std::optional<PlaylistEntryText> PlaylistEntryCell::attributedInfo1Value() const {
    return styled(info1, fontOrDefault(fontFamily, 12, true), textColour());
}

std::optional<PlaylistEntryText> PlaylistEntryCell::attributedInfo2Value() const {
    return styled(info2, fontOrDefault(fontFamily, 10, false), info2Muted ? mutedTextColour() : textColour());
}

std::optional<PlaylistEntryText> PlaylistEntryCell::attributedLengthInfoValue() const {
    return styled(lengthInfo, fontOrDefault(fontFamily, 10, false), textColour());
}

std::optional<PlaylistEntryText> PlaylistEntryCell::attributedQueuePlaceValue() const {
    if (queuePlace <= 0) return std::nullopt;
    // The row's background on the badge of the row's colour.
    const QColor onBadge = backgroundColor.isValid() ? backgroundColor : QColor(Qt::black);
    return styled(QString::number(queuePlace), fontOrDefault(fontFamily, 9, true), onBadge);
}

QRectF PlaylistEntryCell::queuePlaceRectForBounds(const QRectF& frame) const {
    const auto place = attributedQueuePlaceValue();
    if (!place) return QRectF();
    const qreal width = std::max<qreal>(14, std::ceil(place->size().width()) + 8);
    return QRectF(frame.x() + frame.width() - 40, frame.y() + 31, width, 13);
}

qreal playlistTextWidth(qreal textWidth, qreal left, const QRectF& frame) {
    return std::clamp<qreal>(textWidth, 0, std::max<qreal>(0, frame.x() + frame.width() - left));
}

QRectF PlaylistEntryCell::trackNumberRectForBounds(const QRectF& frame) const {
    return numberRect(attributedTrackNumberValue(), frame);
}

QRectF PlaylistEntryCell::info1RectForBounds(const QRectF& frame) const {
    return firstLineRect(attributedInfo1Value(), frame, infoLeft(frame));
}

QRectF PlaylistEntryCell::info2RectForBounds(const QRectF& frame) const {
    return secondLineRect(attributedInfo2Value(), frame, infoLeft(frame));
}

qreal PlaylistEntryCell::infoLeft(const QRectF& frame) const {
    // The number starts at x + 14; a few points between it and the title.
    return frame.x() + std::max<qreal>(34, 14 + numberColumnWidth + 6);
}

qreal PlaylistEntryCell::infoRight(const QRectF& frame) {
    return playIconRectForBounds(frame).left() - kInfoGap;
}

qreal PlaylistEntryCell::numberColumnWidthFor(std::int64_t largest) const {
    PlaylistEntryCell widest;
    widest.fontFamily = fontFamily;
    widest.trackNumber = largest;
    const auto text = widest.attributedTrackNumberValue();
    return text ? text->size().width() : 0;
}

QRectF PlaylistEntryCell::lengthInfoRectForBounds(const QRectF& frame) const {
    return lengthRect(attributedLengthInfoValue(), frame);
}

QRectF PlaylistEntryCell::playIconRectForBounds(const QRectF& frame) {
    return QRectF(frame.x() + frame.width() - 53, frame.y() + 13, 6, 8);
}

QRectF PlaylistEntryCell::lineRectForBounds(const QRectF& frame) {
    return QRectF(0, frame.y() + frame.height(), frame.width() + 5, 1);
}

void drawFirstLine(QPainter& painter, const QRectF& rect, const PlaylistEntryText& text) {
    if (rect.width() <= 0 || rect.height() <= 0 || text.text.isEmpty()) return;
    QString laidOut = text.text;
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laidOut, text.font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) line.setLineWidth(rect.width());
    layout.endLayout();
    if (!line.isValid()) return;
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.setPen(text.colour);
    line.draw(&painter, rect.topLeft());
    painter.restore();
}

void drawElidedLine(QPainter& painter, const QRectF& rect, const PlaylistEntryText& text) {
    if (rect.width() <= 0 || rect.height() <= 0 || text.text.isEmpty()) return;
    QString line = shapedPrefix(text.text);
    for (QChar& c : line) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator || c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
    }
    const QFontMetricsF metrics(text.font);
    const QString shown = metrics.elidedText(line, Qt::ElideRight, rect.width());
    if (shown.isEmpty()) return;
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.setFont(text.font);
    painter.setPen(text.colour);
    painter.drawText(QPointF(rect.left(), rect.top() + metrics.ascent()), shown);
    painter.restore();
}

void PlaylistEntryCell::drawInteriorWithFrame(QPainter& painter, const QRectF& frame) const {
    if (backgroundColor.isValid()) painter.fillRect(frame, backgroundColor);
    if (active) playIcon.draw(painter, playIconRectForBounds(frame));
    // Each text is built and measured once per row.
    const auto number = attributedTrackNumberValue();
    drawText(painter, numberRect(number, frame), number);
    // The info lines end in "…" before the play icon and the length.
    const qreal left = infoLeft(frame);
    const auto firstLine = attributedInfo1Value();
    drawElided(painter, firstLineRect(firstLine, frame, left), frame, firstLine);
    const auto secondLine = attributedInfo2Value();
    drawElided(painter, secondLineRect(secondLine, frame, left), frame, secondLine);
    const auto length = attributedLengthInfoValue();
    drawText(painter, lengthRect(length, frame), length);
    if (const auto place = attributedQueuePlaceValue()) {
        const QRectF badge = queuePlaceRectForBounds(frame);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(textColour());
        painter.drawRoundedRect(badge, 3, 3);
        painter.restore();
        const QSizeF size = place->size();
        const QRectF text(badge.center().x() - size.width() / 2, badge.center().y() - size.height() / 2,
                          size.width(), size.height());
        drawText(painter, text, place);
    }
    painter.fillRect(lineRectForBounds(frame), textColourBlue());
}
