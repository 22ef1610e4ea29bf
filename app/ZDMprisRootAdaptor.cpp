#include "app/ZDMprisRootAdaptor.h"

#include "app/ZDMprisService.h"

ZDMprisRootAdaptor::ZDMprisRootAdaptor(ZDMprisService* service)
    : QDBusAbstractAdaptor(service), service_(service) {}

QString ZDMprisRootAdaptor::identity() const {
    return service_->identity();
}

QString ZDMprisRootAdaptor::desktopEntry() const {
    return service_->desktopEntry();
}

QStringList ZDMprisRootAdaptor::supportedUriSchemes() const {
    return ZDMprisService::supportedUriSchemes();
}

QStringList ZDMprisRootAdaptor::supportedMimeTypes() const {
    return ZDMprisService::supportedMimeTypes();
}

void ZDMprisRootAdaptor::Raise() {
    service_->raise();
}

void ZDMprisRootAdaptor::Quit() {
    service_->quit();
}
