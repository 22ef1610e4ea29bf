#include "app/playback_settings.h"

#include <QMetaType>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <optional>
#include <string_view>

#include "core/settings_file.h"

// The window's keys are the settings file's [Playback] keys that
// halyard-cli reads too.
static_assert(std::string_view(kRepeatKey).substr(std::string_view(kPlaybackGroup).size() + 1) == kRepeatSettingKey);
static_assert(std::string_view(kShuffleKey).substr(std::string_view(kPlaybackGroup).size() + 1) ==
              kShuffleSettingKey);

namespace {

// A boolean setting: a bool, or the file's text read as every boolean
// setting is; off when missing or neither (logged, with what off means).
bool boolSetting(const QSettings& settings, const char* key, const char* whenOff) {
    const QVariant value = settings.value(QString::fromLatin1(key));
    if (!value.isValid()) return false;
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    const std::optional<bool> on = settingBool(value.toString().toStdString());
    if (!on) {
        qWarning("Setting %s is neither true nor false; %s", key, whenOff);
        return false;
    }
    return *on;
}

}  // namespace

bool skipUnplayableSetting(const QSettings& settings) {
    return boolSetting(settings, kSkipUnplayableKey, "entries that cannot be played are not skipped");
}

void rememberSkipUnplayable(QSettings& settings, bool skip) {
    settings.setValue(QString::fromLatin1(kSkipUnplayableKey), skip);
}

QMRepeatMode repeatModeSetting(const QSettings& settings) {
    const QVariant value = settings.value(QString::fromLatin1(kRepeatKey));
    if (!value.isValid()) return QMRepeatMode::All;
    QMRepeatMode mode = QMRepeatMode::All;
    if (!parseRepeatMode(value.toString().toStdString(), &mode)) {
        qWarning("Setting %s is not all, one or off; the playlist repeats", kRepeatKey);
        return QMRepeatMode::All;
    }
    return mode;
}

void rememberRepeatMode(QSettings& settings, QMRepeatMode mode) {
    const std::string_view name = repeatModeName(mode);
    settings.setValue(QString::fromLatin1(kRepeatKey), QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
}

bool shuffleSetting(const QSettings& settings) {
    return boolSetting(settings, kShuffleKey, "the playlist plays in order");
}

void rememberShuffle(QSettings& settings, bool shuffle) {
    settings.setValue(QString::fromLatin1(kShuffleKey), shuffle);
}
