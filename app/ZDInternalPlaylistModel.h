// The playlist selector's list: one row per item of the player's store of
// playlists, read from the store at every access (no copy of its names, so
// a store of many thousand items costs nothing until it is shown). A row
// shows the item's name; names that several items share show the folder of
// each one's file after it, so that two files of one name are told apart.
// The name alone is the row's edit text, which the editable selector puts
// into its field when the row is chosen.
//
// Main thread only.
#pragma once

#include <QAbstractListModel>
#include <cstdint>
#include <string>
#include <unordered_set>

class QMPlayer;

class ZDInternalPlaylistModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ZDInternalPlaylistModel(QObject* parent = nullptr);

    void setPlayer(QMPlayer* player);
    // Reads the store again when it has changed since the last time (its
    // revision); true when it had.
    bool refresh();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The text of a row: `name`, or with `shared` (another item has the same
    // name) "name — folder", the folder of `path` with the home folder
    // written "~".
    static QString rowLabel(const std::string& name, const std::string& path, bool shared);

private:
    // Whether another item has the same name as this one's; the names that
    // several items share are counted at the first need after a change
    // (when the list is shown), not at every change of a long store.
    bool isShared(const std::string& name) const;

    QMPlayer* player_ = nullptr;
    std::uint64_t revision_ = 0;
    bool read_ = false;
    mutable bool sharedCounted_ = false;
    mutable std::unordered_set<std::string> sharedNames_;
};
