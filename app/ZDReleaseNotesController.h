// The release notes page: the project's release notes (Markdown, a
// resource of the application) in a read-only text view.
#pragma once

#include "app/ZDMultiFunctionalViewController.h"

class QTextBrowser;

class ZDReleaseNotesController : public ZDMultiFunctionalViewController {
    Q_OBJECT
public:
    // The page of "ReleaseNotesView.ui", with the notes loaded into it; when
    // the resource is missing the view keeps the text of the .ui file.
    explicit ZDReleaseNotesController(QWidget* parent = nullptr);

    void initialize() override;  // "Release Notes"

    QTextBrowser* releaseNotesView() const { return releaseNotesView_; }

    static QString releaseNotesResource() { return QStringLiteral(":/release_notes.md"); }

protected:
    void resizeEvent(QResizeEvent* event) override;  // the notes take the page's height

private:
    QTextBrowser* releaseNotesView_ = nullptr;
};
