#include "app/playback_settings.h"

#include <QMetaType>
#include <QSettings>
#include <QString>
#include <QVariant>

bool skipUnplayableSetting(const QSettings& settings) {
    const QVariant value = settings.value(QString::fromLatin1(kSkipUnplayableKey));
    if (!value.isValid()) return false;
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    const QString text = value.toString().trimmed();
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
    qWarning("Setting %s is neither true nor false; entries that cannot be played are not skipped",
             kSkipUnplayableKey);
    return false;
}

void rememberSkipUnplayable(QSettings& settings, bool skip) {
    settings.setValue(QString::fromLatin1(kSkipUnplayableKey), skip);
}
