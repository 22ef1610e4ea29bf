#include "app/ZDInstanceAdaptor.h"

#include <string>
#include <vector>

#include "app/ZDMprisService.h"

ZDInstanceAdaptor::ZDInstanceAdaptor(ZDMprisService* service)
    : QDBusAbstractAdaptor(service), service_(service) {}

void ZDInstanceAdaptor::Open(const QByteArrayList& arguments) {
    std::vector<std::string> sources;
    sources.reserve(static_cast<std::size_t>(arguments.size()));
    for (const QByteArray& argument : arguments) {
        if (!argument.isEmpty()) sources.push_back(argument.toStdString());
    }
    if (!sources.empty()) service_->openArguments(sources);
}
