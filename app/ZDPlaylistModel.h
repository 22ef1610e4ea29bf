// The table model over the player's current playlist: one row per entry,
// read from the playlist whenever a row is drawn, and the drag and drop of
// one row (MIME type "qm3.playlistindex": the row's index as decimal text).
// A drag also names the model it came from (kOwnerMimeType); a drop takes
// only rows of this model, since an index from another window or process
// names a row of another playlist.
//
// Entries appended through the model become new rows at the end (the rows
// shown keep their selection and the view its scroll position). The
// playlist may also be replaced or change size under the model (clear,
// open); the controller then reloads it (a model reset). Until it does,
// every access is bounds-checked: a row the playlist no longer has draws
// nothing.
//
// Find as you type (setFindText): while words are set, the rows are the
// entries that hold them all, in the playlist's order, and a row's number
// is no longer its entry's index (entryIndex, rowOfEntry translate). Rows
// are not dragged then: a move among some of the rows has no one place in
// the whole playlist.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "app/ZDPlaylistFilter.h"

class QMPlayer;
class QMPlaylistEntry;

class ZDPlaylistModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr const char* kRowMimeType = "qm3.playlistindex";
    static constexpr const char* kOwnerMimeType = "application/x-halyard-playlist-owner";

    explicit ZDPlaylistModel(QObject* parent = nullptr);

    QMPlayer* player() const { return player_; }
    void setPlayer(QMPlayer* player);

    // The entry at `row`, or nullptr when the playlist has no such row.
    const QMPlaylistEntry* entry(int row) const;
    // The index in the playlist of the entry at `row`, or -1.
    int entryIndex(int row) const;
    // The row that shows the playlist's entry at `index`, or -1 when there
    // is none (outside the playlist, or hidden by the words to find).
    int rowOfEntry(int index) const;
    // The number of entries of the playlist (shown or not).
    int entryCount() const;
    // The rows are read again from the playlist (reset); while words are
    // set, the entries that hold them are found again.
    void reload();
    // The entry at `index` has new texts: its row is drawn again (and, while
    // words are set, shown or hidden by them on the next reload).
    void entryChanged(int index);

    // The words to find (find as you type): the rows become the entries
    // that hold every word (a reset); an empty text shows every entry.
    void setFindText(const QString& text);
    // Whether words are set, so that some entries may be hidden.
    bool isFiltered() const { return shown_.has_value(); }
    // The folded texts of every entry made ahead of the first word.
    void prepareFind();
    // Appends the entries to the player's playlist, in order, as rows
    // inserted at the end.
    void appendEntries(std::vector<std::unique_ptr<QMPlaylistEntry>> entries);
    // Removes the entries of rows `first` .. `first` + `count` - 1 through the
    // player (QMPlayer::removeEntries), as rows removed; rows outside the
    // playlist are left alone.
    void removeEntryRows(int first, int count);

    // Where a drop at (row, parent) moves the dragged entry `from`, as an
    // index into the playlist after the move: onto a row, that row; between
    // two rows, the gap (the rows after it move down); below the last row,
    // the end.
    static int dropTarget(int from, int row, const QModelIndex& parent, int count);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

private:
    // Which entries are rows, found again from the playlist.
    void refilter();
    // The dragged row of `data`, or -1 when it names no row of the playlist
    // or was not dragged from this model.
    int draggedRow(const QMimeData* data) const;
    QByteArray ownerToken() const;

    QMPlayer* player_ = nullptr;
    ZDPlaylistFilter filter_;
    // The entries shown while words are set, in the playlist's order;
    // nullopt: every entry is a row, row and index are one.
    std::optional<std::vector<int>> shown_;
};
