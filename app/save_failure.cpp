#include "app/save_failure.h"

#include <QFileInfo>
#include <QMessageBox>

QString saveFailureHeadline(const QString& path) {
    return QStringLiteral("“%1” could not be saved.").arg(QFileInfo(path).fileName());
}

QString saveFailureDetails(const QString& path, const QString& reason) {
    return QStringLiteral("%1\n\n%2.").arg(QFileInfo(path).absoluteFilePath(), reason);
}

QMessageBox* showSaveFailure(QWidget* window, const QString& path, const QString& reason) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Not saved"), saveFailureHeadline(path),
                                QMessageBox::Ok, window);
    box->setInformativeText(saveFailureDetails(path, reason));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
    return box;
}
