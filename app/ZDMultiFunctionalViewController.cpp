#include "app/ZDMultiFunctionalViewController.h"

ZDMultiFunctionalViewController::ZDMultiFunctionalViewController(QWidget* parent) : QWidget(parent) {}

void ZDMultiFunctionalViewController::initialize() {
    setDisplayName(QStringLiteral("Default View"));
}
