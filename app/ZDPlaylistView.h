// The playlist table: one column of rows drawn by ZDPlaylistEntryDelegate,
// rows selected several at once (Shift and Ctrl with a click or the arrow
// keys, Ctrl+A), one row dragged within the table to reorder them. A drag
// moves the entry in the model's drop and nothing else: the view removes no
// rows after it.
#pragma once

#include <QTableView>

class ZDPlaylistView : public QTableView {
    Q_OBJECT
public:
    explicit ZDPlaylistView(QWidget* parent = nullptr);

signals:
    // The user asked to play the row: a double click on it, or Return.
    void rowActivated(int row);
    // Text was typed into the table (no Ctrl, Alt or Meta): find as you
    // type takes it.
    void typed(const QString& text);
    // Escape was pressed in the table.
    void escapePressed();

public:
    // Typing into the table starts find as you type (typed), not Qt's
    // search by the rows' first letters.
    void keyboardSearch(const QString& search) override;

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};
