#include "app/ZDReleaseNotesController.h"

#include <QFile>
#include <QTextBrowser>
#include <algorithm>

#include "ui_ReleaseNotesView.h"

ZDReleaseNotesController::ZDReleaseNotesController(QWidget* parent)
    : ZDMultiFunctionalViewController(parent) {
    Ui::ReleaseNotesView ui;
    ui.setupUi(this);
    releaseNotesView_ = ui.releaseNotesView;

    QFile notes(releaseNotesResource());
    if (notes.open(QIODevice::ReadOnly)) {
        releaseNotesView_->setMarkdown(QString::fromUtf8(notes.readAll()));
    }
}

void ZDReleaseNotesController::initialize() {
    setDisplayName(QStringLiteral("Release Notes"));
}

void ZDReleaseNotesController::resizeEvent(QResizeEvent* event) {
    ZDMultiFunctionalViewController::resizeEvent(event);
    const QRect notes = releaseNotesView_->geometry();
    releaseNotesView_->setGeometry(notes.x(), notes.y(), notes.width(), std::max(0, height() - notes.y()));
}
