// What the window says when a file could not be saved: a message box over
// the window (window-modal, shown without waiting) that names the file and
// the reason. For every save of the window, so that all say it alike.
#pragma once

#include <QString>

class QMessageBox;
class QWidget;

// The message's texts: the headline names the file, the details give its
// folder and the reason.
QString saveFailureHeadline(const QString& path);
QString saveFailureDetails(const QString& path, const QString& reason);

// Shows the message over `window` and returns it (it deletes itself once
// closed).
QMessageBox* showSaveFailure(QWidget* window, const QString& path, const QString& reason);
