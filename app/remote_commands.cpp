#include "app/remote_commands.h"

#include <QByteArrayList>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QString>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/ZDInstanceAdaptor.h"
#include "app/ZDMprisService.h"
#include "core/QMSource.h"

namespace remote {

namespace {

QDBusMessage callWindow(const QDBusConnection& bus, const char* interface, const char* method,
                        const QVariantList& arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(ZDMprisService::kServiceName),
                                                       QString::fromLatin1(ZDMprisService::kObjectPath),
                                                       QString::fromLatin1(interface), QString::fromLatin1(method));
    call.setArguments(arguments);
    return bus.call(call, QDBus::Block, kCallTimeout);
}

}  // namespace

const char* playerMethodForOption(std::string_view option) {
    if (option == "--play-pause") return "PlayPause";
    if (option == "--next") return "Next";
    if (option == "--previous") return "Previous";
    if (option == "--stop") return "Stop";
    return nullptr;
}

bool windowIsOpen(const QDBusConnection& bus) {
    if (!bus.isConnected()) return false;
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask << QString::fromLatin1(ZDMprisService::kServiceName);
    const QDBusMessage answer = bus.call(ask, QDBus::Block, kCheckTimeout);
    return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty() &&
           answer.arguments().constFirst().toBool();
}

std::vector<std::string> absoluteArguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> absolute;
    absolute.reserve(arguments.size());
    for (const std::string& argument : arguments) {
        if (argument.empty() || argument.front() == '/' || isInternetStreamAddress(argument)) {
            absolute.push_back(argument);
            continue;
        }
        std::error_code error;
        const std::filesystem::path path = std::filesystem::absolute(argument, error);
        absolute.push_back(error ? argument : path.lexically_normal().string());
    }
    return absolute;
}

bool openInWindow(const QDBusConnection& bus, const std::vector<std::string>& arguments) {
    if (!bus.isConnected()) return false;
    qDBusRegisterMetaType<QByteArrayList>();
    QByteArrayList list;
    for (const std::string& argument : absoluteArguments(arguments)) list.push_back(QByteArray::fromStdString(argument));
    const QDBusMessage answer =
        callWindow(bus, ZDInstanceAdaptor::kInterface, "Open", {QVariant::fromValue(list)});
    return answer.type() == QDBusMessage::ReplyMessage;
}

bool raiseWindow(const QDBusConnection& bus) {
    if (!bus.isConnected()) return false;
    return callWindow(bus, "org.mpris.MediaPlayer2", "Raise").type() == QDBusMessage::ReplyMessage;
}

int sendPlayerCommand(const QDBusConnection& bus, const char* method) {
    if (!bus.isConnected()) {
        std::fprintf(stderr, "halyard: no session bus, so no open Halyard window can be reached\n");
        return 1;
    }
    const QDBusMessage answer = callWindow(bus, ZDMprisService::kPlayerInterface, method);
    if (answer.type() == QDBusMessage::ReplyMessage) return 0;
    if (answer.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        answer.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
        std::fprintf(stderr, "halyard: no Halyard window is open\n");
    } else {
        std::fprintf(stderr, "halyard: the open window did not answer: %s\n", qPrintable(answer.errorMessage()));
    }
    return 1;
}

}  // namespace remote
