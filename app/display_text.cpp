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

std::optional<QString> failureText(QMStreamFailure failure) {
    switch (failure) {
        case QMStreamFailure::None:
            return std::nullopt;
        case QMStreamFailure::CannotOpen:
            return QStringLiteral("The file cannot be opened");
        case QMStreamFailure::NotAudio:
            return QStringLiteral("No audio that can be played");
        case QMStreamFailure::NoAudioFromServer:
            return QStringLiteral("The server sent no audio");
        case QMStreamFailure::Refused:
            return QStringLiteral("The server cannot be reached");
        case QMStreamFailure::NotFound:
            return QStringLiteral("The server has no such stream");
        case QMStreamFailure::ServerError:
            return QStringLiteral("The server answered with an error");
        case QMStreamFailure::TimedOut:
            return QStringLiteral("No answer from the server in time");
        case QMStreamFailure::ProtocolRefused:
            return QStringLiteral("Only http and https addresses play");
        case QMStreamFailure::NoDecoder:
            return QStringLiteral("The decoder cannot be loaded");
        case QMStreamFailure::Untrusted:
            return QStringLiteral("The server's certificate is not trusted");
        case QMStreamFailure::RedirectLoop:
            return QStringLiteral("The server redirects in a loop");
        case QMStreamFailure::UnplayableAddress:
            return QStringLiteral("This kind of address cannot be played");
        case QMStreamFailure::Stalled:
            return QStringLiteral("The server stopped sending");
    }
    return QStringLiteral("It cannot be played");
}
