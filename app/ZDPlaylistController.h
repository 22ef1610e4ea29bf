// The playlist page: the table of the current playlist's entries and, above
// it, the editable selector of the stored playlists (the internal playlist
// store). A double click (or Return) plays a row, a drag reorders rows, the
// selector switches to a stored playlist or renames the current one, and
// the slow update follows the player to the entry it plays. Delete, or Remove
// in the rows' context menu, removes the selected rows. Find as you type
// (Ctrl+F, or typing into the table) opens a field over the table that shows
// only the rows holding every word typed; the playlist plays on in its own
// order meanwhile. A stored
// playlist chosen in the selector is loaded by the window's playlist loader
// and replaces the current one when it has arrived.
#pragma once

#include <QElapsedTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/ZDMultiFunctionalViewController.h"
#include "core/QMPlaylist.h"

class InternalPlaylistComboBoxCell;
class QAction;
class QLineEdit;
class QMPlaylistEntry;
class ZDInternalPlaylistModel;
class ZDPlaylistLoader;
class ZDPlaylistModel;
class ZDPlaylistView;

class ZDPlaylistController : public ZDMultiFunctionalViewController {
    Q_OBJECT
public:
    explicit ZDPlaylistController(QWidget* parent = nullptr);  // the page of "PlaylistView.ui"

    // The table's top in the page (below the selector); it takes the
    // page's height from there down.
    static constexpr int kTableTop = 36;

    void setPlayer(QMPlayer* player);
    // The loader that reads stored playlists chosen in the selector; without
    // one they are read on the spot.
    void setPlaylistLoader(ZDPlaylistLoader* loader) { loader_ = loader; }
    // Once, at start-up: loads the store of playlists (on the loader's
    // thread when there is a loader: the selector's list fills in when it
    // has arrived); "Playlist".
    void initialize() override;

    // The table read again from the playlist, keeping the selected row
    // where it still exists; the selector's list and text follow the store
    // and the playlist's name.
    virtual void reloadPlaylistData();
    // Appends the entries to the playlist; the table gains their rows at
    // its end and keeps its selection and scroll position.
    virtual void appendEntries(std::vector<std::unique_ptr<QMPlaylistEntry>> entries);
    // Every 0.5 s: when a stream exists and the playlist's current entry is
    // another than last time, reload, and scroll to it unless the user has
    // scrolled away from the row that played: the table follows when the
    // row played until then was in view, or when the user has not scrolled
    // the table for kFollowAfterScroll.
    virtual void updatePlaylistViewSlow();
    static constexpr int kFollowAfterScroll = 10000;  // milliseconds
    void setFollowAfterScroll(int milliseconds) { followAfterScroll_ = milliseconds; }
    // The playlist's current row scrolled into view (after a playlist was
    // opened).
    void showCurrentRow();
    // The playlist's current entry has new texts (an address's own tags).
    void currentEntryChanged();
    // The table accepts rows of its own again.
    void reInitializeDragAndDrop();

    // Plays `row` (a double click on it); a row outside the playlist does
    // nothing.
    void doubleClick(int row);
    // Removes the selected rows' entries from the playlist (the player's
    // removeEntries); the row now where the first of them stood is selected.
    void removeSelectedRows();
    // "Remove" (Delete while the table has the keyboard): removeSelectedRows;
    // enabled while rows are selected.
    QAction* removeAction() const { return removeAction_; }
    // Puts the selected rows' entries, in the playlist's order, at the end of
    // the player's queue of entries to play next (QMPlayer::playNext); their
    // rows show their places.
    void playSelectedRowsNext();
    // "Play Next" (Ctrl+Return while the table has the keyboard):
    // playSelectedRowsNext; enabled while rows are selected.
    QAction* playNextAction() const { return playNextAction_; }
    // The selector's action, with the index of the stored playlist chosen
    // from its list, or -1 when its text was confirmed: the stored playlist
    // chosen (or the first whose name is the text) is opened unless it is
    // open already, and the table reloaded once it is there; a text that
    // names no stored playlist renames the current playlist. Any choice of
    // a stored playlist cancels the loads of playlists chosen or opened
    // before it (the last choice wins); choosing another than the current
    // one also cancels additions to the playlist it replaces.
    void playlistNameChange(int chosenIndex = -1);

    // Find as you type. The field opens (focused) with `typed` added to its
    // text; while it holds words, only the rows whose entry holds every one
    // (title, artist, album, file name; without regard to case or accents)
    // are shown, in the playlist's order, with their own numbers. Rows keep
    // their selection as the words change, as long as they are shown; the
    // table does not scroll to the entry that plays while it is hidden;
    // rows are not dragged (a move among some rows has no one place among
    // all of them). Return in the field plays the first row shown; Escape
    // (in the field or the table) closes it: every row is shown again, the
    // selection kept and in view. Up and Down go on to the table.
    void openFind(const QString& typed = {});
    void closeFind();
    bool findOpen() const;
    QLineEdit* findField() const { return findField_; }
    static constexpr int kFindFieldHeight = 26;
    static constexpr int kFindFieldGap = 4;

    // Sorts the playlist (QMPlaylist::sortEntries) with texts in the user's
    // collation (numbers by value, without regard to case); the selected
    // entries stay selected where they land, the entry that plays keeps
    // playing and is followed without a jump at the next tick.
    void sortPlaylist(QMPlaylistSortKey key);

    std::int32_t lastPlaylistEntry() const { return lastPlaylistEntry_; }
    ZDPlaylistView* playlistView() const { return playlistView_; }
    InternalPlaylistComboBoxCell* playlistSelector() const { return playlistSelector_; }
    ZDPlaylistModel* model() const { return model_; }
    ZDInternalPlaylistModel* storeModel() const { return storeModel_; }

signals:
    // The rows' context menu was asked for at `global` (screen coordinates).
    void rowsMenuRequested(const QPoint& global);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void reloadSelector();
    // Whether the user's scrolling leaves the table to the player.
    bool followsPlayer() const;
    bool entryInView(int index) const;
    void scrollToEntry(int index);
    void scrollToRow(int row);
    void layOutTable();
    void applyFind(const QString& text);
    void playFirstFound();
    // Runs `reload` (which may change the rows) and selects again the
    // entries that were selected, found by their index or by the entry.
    enum class SelectionBy { Index, Entry };
    void reloadKeepingSelection(const std::function<void()>& reload, SelectionBy by);

    ZDPlaylistLoader* loader_ = nullptr;
    std::int32_t lastPlaylistEntry_ = -1;
    ZDPlaylistView* playlistView_ = nullptr;
    InternalPlaylistComboBoxCell* playlistSelector_ = nullptr;
    ZDPlaylistModel* model_ = nullptr;
    ZDInternalPlaylistModel* storeModel_ = nullptr;
    bool scrollingByProgram_ = false;  // a scroll of ours, not the user's
    QElapsedTimer sinceUserScroll_;    // invalid until the user scrolls
    int followAfterScroll_ = kFollowAfterScroll;
    QAction* removeAction_ = nullptr;
    QLineEdit* findField_ = nullptr;
    QAction* playNextAction_ = nullptr;
    std::uint64_t failuresShown_ = 0;  // the player's failureChanges() the rows show
};
