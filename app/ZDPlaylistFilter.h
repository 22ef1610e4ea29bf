// Which entries of a playlist find as you type shows: those whose title,
// artist, album and file name (folded by find_text) hold every word typed.
// Each entry's folded texts are made once and kept, beside a copy of the
// texts they were made from: a keystroke only compares those and looks for
// the words, so a long playlist filters within a frame. An entry whose texts
// changed (an address's own tags), or another entry at that place (a move,
// a sort, a new playlist), is folded again when it is next matched.
//
// Main thread (the playlist model's).
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

class QMPlaylist;
class QMPlaylistEntry;

class ZDPlaylistFilter {
public:
    // The words to find; an empty (or white-space) text finds everything.
    void setText(const QString& typed);
    // Whether words are set: only then does the filter hide entries.
    bool active() const { return !words_.isEmpty(); }
    const QStringList& words() const { return words_; }

    // The indices of the entries of `playlist` that hold every word, in
    // the playlist's order, from `first` on.
    std::vector<int> matches(const QMPlaylist& playlist, int first = 0);

    // The folded texts of every entry made now (the find field opening:
    // the first keystroke then only matches).
    void prepare(const QMPlaylist& playlist);
    // Drops every kept text.
    void forget();

private:
    struct Key {
        std::string title, artist, album, source;  // what `folded` was made from
        QString folded;                            // "title\nartist\nalbum\nfile name", folded
    };
    const QString& keyFor(const QMPlaylistEntry& entry, int index);

    QStringList words_;
    std::vector<Key> keys_;  // by the entry's index in the playlist
};
