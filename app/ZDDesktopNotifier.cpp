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
    if (!QDBusConnection::sessionBus().isConnected()) return;
    waiting_ = std::make_pair(summary, body);
    if (!calling_) sendWaiting();
}

void ZDDesktopNotifier::sendWaiting() {
    if (!waiting_) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    calling_ = true;
    if (!readsMarkup_.has_value()) {
        // Once: what the server does with markup.
        const QDBusMessage ask =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            calling_ = false;
            const QDBusPendingReply<QStringList> reply = *call;
            if (reply.isError()) {
                waiting_.reset();  // no server: nothing to show; asked again next time
                return;
            }
            readsMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
            sendWaiting();
        });
        return;
    }
    const auto [summary, body] = *waiting_;
    waiting_.reset();
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    // The installed desktop file and icon are both named after the desktop id.
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral(HALYARD_DESKTOP_ID));
    call << QStringLiteral("Halyard") << lastId_ << QStringLiteral(HALYARD_DESKTOP_ID) << summary
         << bodyText(body, *readsMarkup_) << QStringList() << hints << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* reply) {
        reply->deleteLater();
        calling_ = false;
        const QDBusPendingReply<quint32> id = *reply;
        if (!id.isError()) lastId_ = id.value();
        sendWaiting();
    });
}
