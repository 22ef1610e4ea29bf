#include "controls/PlaylistEntryCell.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>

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
    return PlaylistEntryText{*text, font, colour};
}

QRectF textRect(const std::optional<PlaylistEntryText>& text, qreal left, qreal top, qreal maxWidth) {
    const QSizeF size = text ? text->size() : QSizeF(0, 0);
    return QRectF(left, top, std::clamp<qreal>(size.width(), 0, std::max<qreal>(0, maxWidth)), size.height());
}

void drawText(QPainter& painter, const QRectF& rect, const std::optional<PlaylistEntryText>& text) {
    if (text && !text->text.isEmpty()) drawFirstLine(painter, rect, *text);
}

}  // namespace

QSizeF PlaylistEntryText::size() const { return QFontMetricsF(font).size(0, text); }

QColor PlaylistEntryCell::activeTextColour() { return QColor::fromRgbF(0.973f, 0.906f, 0.11f); }

QColor PlaylistEntryCell::textColourBlue() { return QColor::fromRgbF(0.29f, 0.565f, 0.886f); }

QColor PlaylistEntryCell::textColour() const { return active ? activeTextColour() : textColourBlue(); }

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
    return styled(info2, fontOrDefault(fontFamily, 10, false), textColour());
}

std::optional<PlaylistEntryText> PlaylistEntryCell::attributedLengthInfoValue() const {
    return styled(lengthInfo, fontOrDefault(fontFamily, 10, false), textColour());
}

qreal playlistTextWidth(qreal textWidth, qreal left, const QRectF& frame) {
    return std::clamp<qreal>(textWidth, 0, std::max<qreal>(0, frame.x() + frame.width() - left));
}

QRectF PlaylistEntryCell::trackNumberRectForBounds(const QRectF& frame) const {
    return textRect(attributedTrackNumberValue(), frame.x() + 14, frame.y() + 13, frame.width() - 14);
}

QRectF PlaylistEntryCell::info1RectForBounds(const QRectF& frame) const {
    return textRect(attributedInfo1Value(), frame.x() + 34, frame.y() + 10, frame.width() - 34);
}

QRectF PlaylistEntryCell::info2RectForBounds(const QRectF& frame) const {
    return textRect(attributedInfo2Value(), frame.x() + 34, frame.y() + 30, frame.width() - 34);
}

QRectF PlaylistEntryCell::lengthInfoRectForBounds(const QRectF& frame) const {
    return textRect(attributedLengthInfoValue(), frame.x() + frame.width() - 40, frame.y() + 10, 40);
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

void PlaylistEntryCell::drawInteriorWithFrame(QPainter& painter, const QRectF& frame) const {
    if (backgroundColor.isValid()) painter.fillRect(frame, backgroundColor);
    if (active) playIcon.draw(painter, playIconRectForBounds(frame));
    drawText(painter, trackNumberRectForBounds(frame), attributedTrackNumberValue());
    drawText(painter, info1RectForBounds(frame), attributedInfo1Value());
    drawText(painter, info2RectForBounds(frame), attributedInfo2Value());
    drawText(painter, lengthInfoRectForBounds(frame), attributedLengthInfoValue());
    painter.fillRect(lineRectForBounds(frame), textColourBlue());
}
