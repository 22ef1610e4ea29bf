#include "app/ZDDesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

}  // namespace

ZDDesktopNotifier::ZDDesktopNotifier(QObject* parent) : QObject(parent) {}

QString ZDDesktopNotifier::bodyText(const QString& body, bool serverReadsMarkup) {
    return serverReadsMarkup ? body.toHtmlEscaped() : body;
}

void ZDDesktopNotifier::notify(const QString& summary, const QString& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    if (readsMarkup_.has_value()) {
        send(summary, body);
        return;
    }
    // First ask once what the server does with markup; what is asked for
    // meanwhile waits, the latest only.
    waiting_ = std::make_pair(summary, body);
    if (asking_) return;
    asking_ = true;
    const QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                            QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        asking_ = false;
        const QDBusPendingReply<QStringList> reply = *call;
        if (reply.isError()) {
            waiting_.reset();  // no server: nothing to show, and asked again next time
            return;
        }
        readsMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
        if (waiting_) {
            const auto [s, b] = *waiting_;
            waiting_.reset();
            send(s, b);
        }
    });
}

void ZDDesktopNotifier::send(const QString& summary, const QString& body) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("halyard"));
    call << QStringLiteral("Halyard") << lastId_ << QStringLiteral("halyard") << summary
         << bodyText(body, readsMarkup_.value_or(false)) << QStringList() << hints << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* reply) {
        reply->deleteLater();
        const QDBusPendingReply<quint32> id = *reply;
        if (!id.isError()) lastId_ = id.value();
    });
}
