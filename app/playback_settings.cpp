#include "app/playback_settings.h"

#include <QMetaType>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <optional>

#include "core/settings_file.h"

bool skipUnplayableSetting(const QSettings& settings) {
    const QVariant value = settings.value(QString::fromLatin1(kSkipUnplayableKey));
    if (!value.isValid()) return false;
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    // The file's text, read as every boolean setting is.
    const std::optional<bool> skip = settingBool(value.toString().toStdString());
    if (!skip) {
        qWarning("Setting %s is neither true nor false; entries that cannot be played are not skipped",
                 kSkipUnplayableKey);
        return false;
    }
    return *skip;
}

void rememberSkipUnplayable(QSettings& settings, bool skip) {
    settings.setValue(QString::fromLatin1(kSkipUnplayableKey), skip);
}
