#include "app/ZDMprisPlayerAdaptor.h"

#include "app/ZDMprisService.h"

ZDMprisPlayerAdaptor::ZDMprisPlayerAdaptor(ZDMprisService* service)
    : QDBusAbstractAdaptor(service), service_(service) {
    connect(service_, &ZDMprisService::seeked, this, &ZDMprisPlayerAdaptor::Seeked);
}

QString ZDMprisPlayerAdaptor::playbackStatus() const {
    return service_->playbackStatus();
}

QString ZDMprisPlayerAdaptor::loopStatus() const {
    return service_->loopStatus();
}

void ZDMprisPlayerAdaptor::setLoopStatus(const QString& status) {
    service_->setLoopStatus(status);
}

bool ZDMprisPlayerAdaptor::shuffle() const {
    return service_->shuffle();
}

void ZDMprisPlayerAdaptor::setShuffle(bool on) {
    service_->setShuffle(on);
}

QVariantMap ZDMprisPlayerAdaptor::metadata() const {
    return service_->metadata();
}

double ZDMprisPlayerAdaptor::volume() const {
    return service_->volume();
}

void ZDMprisPlayerAdaptor::setVolume(double value) {
    service_->setVolume(value);
}

qlonglong ZDMprisPlayerAdaptor::position() const {
    return service_->position();
}

bool ZDMprisPlayerAdaptor::canGoNext() const {
    return service_->canGoNext();
}

bool ZDMprisPlayerAdaptor::canGoPrevious() const {
    return service_->canGoPrevious();
}

bool ZDMprisPlayerAdaptor::canPlay() const {
    return service_->canPlay();
}

bool ZDMprisPlayerAdaptor::canPause() const {
    return service_->canPause();
}

bool ZDMprisPlayerAdaptor::canSeek() const {
    return service_->canSeek();
}

void ZDMprisPlayerAdaptor::Next() {
    service_->next();
}

void ZDMprisPlayerAdaptor::Previous() {
    service_->previous();
}

void ZDMprisPlayerAdaptor::Pause() {
    service_->pause();
}

void ZDMprisPlayerAdaptor::PlayPause() {
    service_->playPause();
}

void ZDMprisPlayerAdaptor::Stop() {
    service_->stop();
}

void ZDMprisPlayerAdaptor::Play() {
    service_->play();
}

void ZDMprisPlayerAdaptor::Seek(qlonglong Offset) {
    service_->seek(Offset);
}

void ZDMprisPlayerAdaptor::SetPosition(const QDBusObjectPath& TrackId, qlonglong Position) {
    service_->setPosition(TrackId, Position);
}

void ZDMprisPlayerAdaptor::OpenUri(const QString& Uri) {
    service_->openUri(Uri);
}
