#include "app/app_settings.h"

#include <QSettings>
#include <QString>
#include <QVariant>

#include "core/settings_file.h"

namespace {

QString replayGainKey() {
    return QStringLiteral("%1/%2").arg(QLatin1String(kPlaybackGroup), QLatin1String(kReplayGainKey));
}

}  // namespace

bool verifyCertificatesSetting(const QSettings& settings) {
    const QString key = QStringLiteral("%1/%2").arg(QLatin1String(kNetworkGroup), QLatin1String(kVerifyCertificatesKey));
    const QVariant stored = settings.value(key);
    if (!stored.isValid()) return true;
    // A boolean set through QSettings, or the text of the file: read as the
    // command-line front reads it.
    if (stored.typeId() == QMetaType::Bool) return stored.toBool();
    const std::optional<bool> verify =
        stored.typeId() == QMetaType::QString ? settingBool(stored.toString().toStdString()) : std::nullopt;
    if (!verify) {
        qWarning("The setting %s is not true or false; certificates of https servers are verified", qPrintable(key));
        return true;
    }
    return *verify;
}

unsigned reconnectForSetting(const QSettings& settings) {
    const QString key = QStringLiteral("%1/%2").arg(QLatin1String(kNetworkGroup), QLatin1String(kReconnectForKey));
    const QVariant stored = settings.value(key);
    if (!stored.isValid()) return kReconnectForDefault;
    // A number set through QSettings, or the text of the file: read as the
    // command-line front reads it.
    const std::optional<unsigned> seconds =
        stored.canConvert<QString>() ? settingSeconds(stored.toString().toStdString(), kReconnectForMax) : std::nullopt;
    if (!seconds) {
        qWarning("The setting %s is not a number of seconds from 0 to %u; %u is used", qPrintable(key),
                 kReconnectForMax, kReconnectForDefault);
        return kReconnectForDefault;
    }
    return *seconds;
}

QMReplayGainMode replayGainSetting(const QSettings& settings) {
    const QVariant stored = settings.value(replayGainKey());
    if (!stored.isValid()) return QMReplayGainMode::Off;
    const std::optional<QMReplayGainMode> mode =
        stored.typeId() == QMetaType::QString ? replayGainModeFromText(stored.toString().toStdString()) : std::nullopt;
    if (!mode) {
        qWarning("The setting %s is not off, track or album; ReplayGain is off", qPrintable(replayGainKey()));
        return QMReplayGainMode::Off;
    }
    return *mode;
}

void setReplayGainSetting(QSettings& settings, QMReplayGainMode mode) {
    settings.setValue(replayGainKey(), QString::fromLatin1(replayGainModeText(mode)));
}
