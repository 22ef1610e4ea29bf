#include "app/display_text.h"

#include <QStringDecoder>
#include <cmath>
#include <cstdio>

std::optional<QString> displayText(const std::string& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (decoder.hasError()) return std::nullopt;
    return text;
}

QString timeText(double seconds) {
    if (!(seconds > 0.0)) seconds = 0.0;
    // Beyond a million hours the text is no longer a time anyone reads;
    // the bound keeps the conversion to an integer defined.
    const double bounded = std::fmin(seconds, 3.6e9);
    const long long total = static_cast<long long>(bounded);
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld", total / 60, total % 60);
    return QString::fromLatin1(text);
}

QString lengthText(double seconds) {
    if (!(seconds > 0.0)) return QStringLiteral("--:--");
    return timeText(seconds);
}
