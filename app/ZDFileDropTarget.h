// The window as a destination for what is dragged onto it from elsewhere: a
// file manager's files, folders and playlist files (local "file:" URLs of
// "text/uri-list") and a browser's http and https addresses. Every other
// drag is left alone: a row of the playlist table ("qm3.playlistindex")
// stays the table's to move, plain text stays the selector's to insert, and
// anything else is refused as before.
//
// It watches the window and every widget in it that takes drops of its own
// (an event filter on each): a widget that takes no drops passes a drag on
// to the window (Qt propagates drag events to the parents), while one that
// does (the table's viewport, the selector's field) would otherwise take
// the drag as its own kind of drop first. Only a copy (or, failing that, a
// link) is accepted: a drag that offers only a move is refused, since the
// source would delete what it handed over.
//
// Main thread only.
#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <vector>

class QDropEvent;
class QMimeData;
class QWidget;

class ZDFileDropTarget : public QObject {
    Q_OBJECT
public:
    // Receives the sources of each drop taken, in the drag's order (never
    // empty).
    using Receiver = std::function<void(std::vector<std::string>)>;

    explicit ZDFileDropTarget(Receiver receiver, QObject* parent = nullptr);

    // Watches `window` (from now on it takes drops) and the widgets in it
    // that take drops at this moment.
    void attach(QWidget* window);

    // The sources a drag carries, in its order: each local file URL's path
    // (the file system's bytes, percent-decoding undone byte for byte) and
    // each http or https address with a host (encoded, as a URL is typed).
    // Other URLs are skipped. Nothing when the drag carries a playlist row.
    static std::vector<std::string> droppedSources(const QMimeData* data);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Whether the drag is one to take: it carries sources, and a copy or a
    // link is offered.
    bool acceptable(const QDropEvent& event);

    Receiver receiver_;
    // Whether the drag last looked at carries sources, so that each move
    // over the window does not read a long list of URLs again; forgotten
    // when the drag leaves or drops.
    const QMimeData* checked_ = nullptr;
    bool checkedHasSources_ = false;
};
