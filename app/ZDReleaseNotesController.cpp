#include "app/ZDReleaseNotesController.h"

#include <QFile>
#include <QTextBrowser>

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
