#include "app/ZDPlaylistController.h"

#include <QAction>
#include <QCollator>
#include <QCollatorSortKey>
#include <QEvent>
#include <QItemSelection>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QSignalBlocker>
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "app/ZDInternalPlaylistModel.h"
#include "app/ZDPlaylistLoader.h"
#include "app/ZDPlaylistModel.h"
#include "app/ZDPlaylistView.h"
#include "app/app_paths.h"
#include "controls/InternalPlaylistComboBoxCell.h"
#include "controls/shaped_text.h"
#include "player/QMPlayer.h"
#include "storage/QMInternalPlaylistManager.h"
#include "ui_PlaylistView.h"

namespace {

// Dark as the selector above it: the rows' grey, a frame in the accent
// blue, light text.
const char* const kFindFieldStyleSheet = R"(
QLineEdit {
    background-color: #1c1c1c;
    color: #d6dbe1;
    border: 1px solid #4a90e2;
    border-radius: 3px;
    padding: 1px 6px;
    selection-background-color: #4a90e2;
    selection-color: #ffffff;
}
)";

}  // namespace

ZDPlaylistController::ZDPlaylistController(QWidget* parent) : ZDMultiFunctionalViewController(parent) {
    Ui::PlaylistView ui;
    ui.setupUi(this);
    playlistView_ = ui.playlistView;
    playlistSelector_ = ui.playlistSelector;
    model_ = new ZDPlaylistModel(this);
    playlistView_->setModel(model_);
    // The selector lists the store's items straight from the store; its
    // list lays out rows of one height, so that opening it costs nothing
    // for a long list.
    storeModel_ = new ZDInternalPlaylistModel(this);
    playlistSelector_->setModel(storeModel_);
    if (auto* list = qobject_cast<QListView*>(playlistSelector_->view())) list->setUniformItemSizes(true);

    // The selector's rules are ours alone: no completion that would change
    // what was typed, no item inserted on Return, and no switch to a stored
    // playlist merely because the field lost focus with its name in it.
    playlistSelector_->setEditable(true);
    playlistSelector_->setInsertPolicy(QComboBox::NoInsert);
    playlistSelector_->setCompleter(nullptr);
    QLineEdit* edit = playlistSelector_->lineEdit();
    edit->setPlaceholderText(QStringLiteral("Untitled playlist"));
    disconnect(edit, &QLineEdit::editingFinished, playlistSelector_, nullptr);
    // Keys reach the field through the selector (the field's focus proxy),
    // which hands them to the field without its event filters: Return and
    // Escape are taken where they arrive, on either.
    edit->installEventFilter(this);
    playlistSelector_->installEventFilter(this);
    connect(playlistSelector_, qOverload<int>(&QComboBox::activated), this,
            [this](int index) { playlistNameChange(index); });
    connect(playlistView_, &ZDPlaylistView::rowActivated, this, &ZDPlaylistController::doubleClick);
    // Any move of the table's scroll bar that is not ours is the user's
    // (wheel, drag, keys).
    connect(playlistView_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!scrollingByProgram_) sinceUserScroll_.start();
    });

    // Removing rows: Delete while the table has the keyboard (the selector's
    // field keeps its own Delete), and the rows' context menu.
    removeAction_ = new QAction(QStringLiteral("Remove"), playlistView_);
    removeAction_->setShortcut(QKeySequence::Delete);
    removeAction_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    removeAction_->setEnabled(false);
    playlistView_->addAction(removeAction_);
    connect(removeAction_, &QAction::triggered, this, &ZDPlaylistController::removeSelectedRows);
    // Queueing rows to play next: Ctrl+Return while the table has the
    // keyboard, and the rows' context menu.
    playNextAction_ = new QAction(QStringLiteral("Play Next"), playlistView_);
    playNextAction_->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    playNextAction_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    playNextAction_->setEnabled(false);
    playlistView_->addAction(playNextAction_);
    connect(playNextAction_, &QAction::triggered, this, &ZDPlaylistController::playSelectedRowsNext);
    connect(playlistView_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const bool selected = playlistView_->selectionModel()->hasSelection();
        removeAction_->setEnabled(selected);
        playNextAction_->setEnabled(selected);
    });
    // Find as you type: Ctrl+F, or typing into the table, opens the field
    // over the table's top.
    findField_ = new QLineEdit(this);
    findField_->setObjectName(QStringLiteral("findField"));
    findField_->setStyleSheet(QString::fromLatin1(kFindFieldStyleSheet));
    findField_->setPlaceholderText(QStringLiteral("Find in playlist"));
    findField_->setClearButtonEnabled(false);
    findField_->hide();
    findField_->installEventFilter(this);
    connect(findField_, &QLineEdit::textChanged, this, &ZDPlaylistController::applyFind);
    connect(playlistView_, &ZDPlaylistView::typed, this, [this](const QString& text) { openFind(text); });
    connect(playlistView_, &ZDPlaylistView::escapePressed, this, [this] {
        if (findOpen()) closeFind();
    });

    playlistView_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(playlistView_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        emit rowsMenuRequested(playlistView_->viewport()->mapToGlobal(at));
    });
}

void ZDPlaylistController::setPlayer(QMPlayer* player) {
    ZDMultiFunctionalViewController::setPlayer(player);
    model_->setPlayer(player);
    const QSignalBlocker blocker(playlistSelector_);
    storeModel_->setPlayer(player);
}

void ZDPlaylistController::initialize() {
    lastPlaylistEntry_ = -1;
    reInitializeDragAndDrop();
    QMPlayer* p = player();
    if (p != nullptr && p->internalPlaylistManager) {
        QMInternalPlaylistManager& store = *p->internalPlaylistManager;
        if (loader_ == nullptr) {
            store.load();
        } else {
            // What is registered or saved before it arrives is kept: the
            // store puts its own changes on top of what was read, or drops
            // what was read when a save has read the file since.
            const std::uint64_t generation = store.generation();
            loader_->readStore(store.storagePath, [this, generation](QMInternalPlaylistManager::Contents read) {
                QMPlayer* now = player();
                if (now == nullptr || !now->internalPlaylistManager) return;
                if (now->internalPlaylistManager->adoptContents(std::move(read), generation)) reloadSelector();
            });
        }
    }
    reloadSelector();
    setDisplayName(QStringLiteral("Playlist"));
}

void ZDPlaylistController::reInitializeDragAndDrop() {
    playlistView_->setAcceptDrops(true);
    playlistView_->viewport()->setAcceptDrops(true);
}

void ZDPlaylistController::reloadPlaylistData() {
    QMPlayer* p = player();
    if (p == nullptr || !p->playlist) return;
    // The rows are read again where the user left them.
    QScrollBar* bar = playlistView_->verticalScrollBar();
    const int scrolled = bar->value();
    const bool wasByProgram = scrollingByProgram_;
    scrollingByProgram_ = true;
    reloadKeepingSelection([this] { model_->reload(); }, SelectionBy::Index);
    bar->setValue(scrolled);
    scrollingByProgram_ = wasByProgram;
    reloadSelector();
}

void ZDPlaylistController::reloadKeepingSelection(const std::function<void()>& reload, SelectionBy by) {
    QMPlayer* p = player();
    if (p == nullptr || !p->playlist) {
        reload();
        return;
    }
    // The selection is kept by the entries' indices (a reload: the playlist
    // may have changed under the rows; or the words to find changed which
    // rows there are) or by the entries themselves (a sort moved them).
    const QMPlaylist& playlist = *p->playlist;
    const auto keyOf = [&](int row) -> std::intptr_t {
        const int index = model_->entryIndex(row);
        if (index < 0) return -1;
        return by == SelectionBy::Index ? index : reinterpret_cast<std::intptr_t>(&playlist.entryAt(index));
    };
    const QModelIndex selected = playlistView_->currentIndex();
    const std::intptr_t selectedKey =
        playlistView_->selectionModel()->isSelected(selected) ? keyOf(selected.row()) : -1;
    std::vector<std::intptr_t> keys;
    for (const QModelIndex& index : playlistView_->selectionModel()->selectedRows()) {
        const std::intptr_t key = keyOf(index.row());
        if (key >= 0 && key != selectedKey) keys.push_back(key);
    }

    reload();

    // Where each kept entry is a row now.
    const int count = model_->entryCount();
    const auto rowOf = [&](std::intptr_t key) -> int {
        if (by == SelectionBy::Index) return key < count ? model_->rowOfEntry(static_cast<int>(key)) : -1;
        for (int i = 0; i < count; ++i) {
            if (reinterpret_cast<std::intptr_t>(&playlist.entryAt(i)) == key) return model_->rowOfEntry(i);
        }
        return -1;
    };
    if (selectedKey >= 0) {
        if (const int row = rowOf(selectedKey); row >= 0) playlistView_->selectRow(row);
    }
    std::vector<int> rows;
    if (by == SelectionBy::Entry) {
        // One pass over the playlist for all of them.
        std::unordered_map<std::intptr_t, int> rowOfKey;
        for (std::intptr_t key : keys) rowOfKey.emplace(key, -1);
        for (int i = 0; i < count && !rowOfKey.empty(); ++i) {
            const auto at = rowOfKey.find(reinterpret_cast<std::intptr_t>(&playlist.entryAt(i)));
            if (at != rowOfKey.end()) at->second = model_->rowOfEntry(i);
        }
        for (const auto& [key, row] : rowOfKey) {
            if (row >= 0) rows.push_back(row);
        }
    } else {
        for (std::intptr_t key : keys) {
            if (const int row = rowOf(key); row >= 0) rows.push_back(row);
        }
    }
    // The other rows of a selection of several stay selected too, one
    // range per run of adjacent rows (a select-all is one range, not one
    // per row).
    std::sort(rows.begin(), rows.end());
    QItemSelection kept;
    for (std::size_t first = 0; first < rows.size();) {
        std::size_t last = first;
        while (last + 1 < rows.size() && rows[last + 1] <= rows[last] + 1) ++last;
        kept.select(model_->index(rows[first], 0), model_->index(rows[last], 0));
        first = last + 1;
    }
    if (!kept.isEmpty()) {
        playlistView_->selectionModel()->select(kept, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

void ZDPlaylistController::appendEntries(std::vector<std::unique_ptr<QMPlaylistEntry>> entries) {
    model_->appendEntries(std::move(entries));
}

void ZDPlaylistController::reloadSelector() {
    QMPlayer* p = player();
    if (p == nullptr) return;
    const QSignalBlocker blocker(playlistSelector_);
    storeModel_->refresh();
    // The field lays out at most the first few thousand characters of a
    // name.
    const QString name = p->playlist ? shapedPrefix(QString::fromStdString(p->playlist->name)) : QString();
    // The selected item follows the text: the first stored playlist of that
    // name, or none.
    const std::int64_t match = p->internalPlaylistManager && p->playlist
                                   ? p->internalPlaylistManager->indexOfName(p->playlist->name)
                                   : -1;
    playlistSelector_->setCurrentIndex(match > INT_MAX ? -1 : static_cast<int>(match));
    playlistSelector_->setEditText(name);
}

void ZDPlaylistController::updatePlaylistViewSlow() {
    QMPlayer* p = player();
    if (p == nullptr || !p->stream || !p->playlist) return;
    // An entry was found not to play (or played again): its row says so.
    if (p->failureChanges() != failuresShown_) {
        failuresShown_ = p->failureChanges();
        playlistView_->viewport()->update();
    }
    const std::int32_t current = p->playlist->currentIndex;
    if (current == lastPlaylistEntry_) return;
    // Decided before the reload, on the table as the user sees it.
    const bool follow = followsPlayer();
    reloadPlaylistData();
    // A current entry that find as you type hides is not scrolled to.
    if (follow) scrollToEntry(current);
    lastPlaylistEntry_ = current;
}

bool ZDPlaylistController::followsPlayer() const {
    if (lastPlaylistEntry_ >= 0 && entryInView(lastPlaylistEntry_)) return true;
    return !sinceUserScroll_.isValid() || sinceUserScroll_.elapsed() >= followAfterScroll_;
}

bool ZDPlaylistController::entryInView(int index) const {
    const int row = model_->rowOfEntry(index);
    if (row < 0) return false;
    const QRect rect = playlistView_->visualRect(model_->index(row, 0));
    return rect.isValid() && playlistView_->viewport()->rect().intersects(rect);
}

void ZDPlaylistController::scrollToEntry(int index) {
    scrollToRow(model_->rowOfEntry(index));
}

void ZDPlaylistController::scrollToRow(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    const bool wasByProgram = scrollingByProgram_;
    scrollingByProgram_ = true;
    playlistView_->scrollTo(model_->index(row, 0));
    scrollingByProgram_ = wasByProgram;
}

void ZDPlaylistController::showCurrentRow() {
    QMPlayer* p = player();
    if (p == nullptr || !p->playlist) return;
    scrollToEntry(p->playlist->currentIndex);
}

void ZDPlaylistController::currentEntryChanged() {
    QMPlayer* p = player();
    if (p == nullptr || !p->playlist) return;
    model_->entryChanged(p->playlist->currentIndex);
}

void ZDPlaylistController::doubleClick(int row) {
    QMPlayer* p = player();
    const int index = model_->entryIndex(row);
    if (p == nullptr || !p->playlist || index < 0) return;
    p->playlist->select(index);
    p->playCurrent();
}

void ZDPlaylistController::playSelectedRowsNext() {
    QMPlayer* p = player();
    if (p == nullptr || !p->playlist) return;
    std::vector<std::int64_t> rows;
    // The entries' indices in the playlist (find may hide rows between).
    for (const QModelIndex& index : playlistView_->selectionModel()->selectedRows())
        rows.push_back(model_->entryIndex(index.row()));
    if (rows.empty()) return;
    std::sort(rows.begin(), rows.end());
    p->playNext(rows);
    playlistView_->viewport()->update();  // the rows show their places
}

void ZDPlaylistController::removeSelectedRows() {
    QMPlayer* p = player();
    if (p == nullptr || !p->playlist) return;
    std::vector<int> rows;
    for (const QModelIndex& index : playlistView_->selectionModel()->selectedRows()) rows.push_back(index.row());
    if (rows.empty()) return;
    std::sort(rows.begin(), rows.end());
    // Runs of adjacent rows, the last first, so that the rows before each run
    // keep their numbers.
    for (std::size_t end = rows.size(); end > 0;) {
        std::size_t begin = end - 1;
        while (begin > 0 && rows[begin - 1] == rows[begin] - 1) --begin;
        model_->removeEntryRows(rows[begin], rows[end - 1] - rows[begin] + 1);
        end = begin;
    }
    const int count = model_->rowCount();
    if (count == 0) return;
    const int row = std::min(rows.front(), count - 1);
    playlistView_->setCurrentIndex(model_->index(row, 0));
    playlistView_->selectRow(row);
}

void ZDPlaylistController::playlistNameChange(int chosenIndex) {
    QMPlayer* p = player();
    if (p == nullptr) return;
    const std::string text = playlistSelector_->currentText().toStdString();
    if (p->internalPlaylistManager) {
        QMInternalPlaylistManager& store = *p->internalPlaylistManager;
        const std::int64_t found =
            chosenIndex >= 0 && chosenIndex < store.count() ? chosenIndex : store.indexOfName(text);
        if (found >= 0) {
            const auto index = static_cast<std::int32_t>(found);
            std::string path;
            if (!p->internalPlaylistToOpen(index, path)) {
                // Already open: it stays, whatever was asked before.
                if (loader_ != nullptr) loader_->cancel(ZDPlaylistLoader::Scope::PlaylistFiles);
                reloadPlaylistData();
            } else if (loader_ == nullptr) {
                makeStoreFolder(*p);
                p->selectInternalPlaylist(index);
                reloadPlaylistData();
                showCurrentRow();
            } else {
                loader_->cancel(ZDPlaylistLoader::Scope::Everything);
                loader_->loadPlaylistFile(path, [this, index, path](std::unique_ptr<QMPlaylist> loaded) {
                    QMPlayer* now = player();
                    if (now == nullptr) return;
                    makeStoreFolder(*now);
                    // Dropped when the store changed meanwhile; the
                    // selector shows what is current either way.
                    now->adoptInternalPlaylist(index, path, std::move(loaded));
                    reloadPlaylistData();
                    showCurrentRow();
                });
            }
            // The keys choose rows of the playlist chosen, not the text.
            playlistView_->setFocus();
            // A stored playlist was chosen: its name is not given to the
            // playlist shown until then.
            return;
        }
    }
    // A text of no stored playlist renames the current playlist.
    if (p->playlist) p->playlist->name = text;
}

void ZDPlaylistController::resizeEvent(QResizeEvent* event) {
    ZDMultiFunctionalViewController::resizeEvent(event);
    layOutTable();
}

void ZDPlaylistController::layOutTable() {
    const QRect table = playlistView_->geometry();
    // The find field, while open, takes the table's first rows of points.
    const int top = kTableTop + (findOpen() ? kFindFieldHeight + kFindFieldGap : 0);
    findField_->setGeometry(table.x() + 6, kTableTop, std::max(0, table.width() - 12), kFindFieldHeight);
    playlistView_->setGeometry(table.x(), top, table.width(), std::max(0, height() - top));
}

bool ZDPlaylistController::findOpen() const {
    return !findField_->isHidden();
}

void ZDPlaylistController::openFind(const QString& typed) {
    const bool wasOpen = findOpen();
    if (!wasOpen) {
        // Every entry's texts folded now, so that each keystroke only
        // compares.
        model_->prepareFind();
        findField_->show();
        layOutTable();
    }
    findField_->setFocus(Qt::ShortcutFocusReason);
    if (!typed.isEmpty()) {
        findField_->insert(typed);
    } else if (wasOpen) {
        findField_->selectAll();
    }
}

void ZDPlaylistController::closeFind() {
    if (!findOpen()) return;
    {
        // The field's text goes without finding anything on its way out.
        const QSignalBlocker blocker(findField_);
        findField_->clear();
    }
    applyFind(QString());
    findField_->hide();
    layOutTable();
    playlistView_->setFocus(Qt::OtherFocusReason);
    // The selected row (else the one that plays) in view among all rows.
    const QModelIndex selected = playlistView_->currentIndex();
    if (selected.isValid() && playlistView_->selectionModel()->isSelected(selected)) {
        scrollToRow(selected.row());
    } else {
        showCurrentRow();
    }
}

void ZDPlaylistController::applyFind(const QString& text) {
    const bool wasByProgram = scrollingByProgram_;
    scrollingByProgram_ = true;
    reloadKeepingSelection([this, &text] { model_->setFindText(text); }, SelectionBy::Index);
    // The first rows found are in view, or the selected row when it is one.
    const QModelIndex selected = playlistView_->currentIndex();
    if (selected.isValid() && playlistView_->selectionModel()->isSelected(selected)) {
        playlistView_->scrollTo(selected);
    } else {
        playlistView_->scrollToTop();
    }
    scrollingByProgram_ = wasByProgram;
}

void ZDPlaylistController::playFirstFound() {
    if (model_->rowCount() > 0) doubleClick(0);
}

void ZDPlaylistController::sortPlaylist(QMPlaylistSortKey key) {
    QMPlayer* p = player();
    if (p == nullptr || !p->playlist || p->playlist->count() < 2) return;
    // Texts in the user's order, as the folders' files are: the locale's
    // collation, numbers by value, without regard to case.
    QLocale locale;
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const QMPlaylist::TextRanks ranks = [&collator](const std::vector<const std::string*>& texts) {
        std::vector<QCollatorSortKey> keys;
        keys.reserve(texts.size());
        for (const std::string* text : texts) keys.push_back(collator.sortKey(QString::fromStdString(*text)));
        std::vector<std::size_t> order(texts.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        // Texts the collation finds equal are told apart by their bytes, so
        // that the order is always the same.
        const auto less = [&](std::size_t a, std::size_t b) {
            const int c = keys[a].compare(keys[b]);
            return c != 0 ? c < 0 : *texts[a] < *texts[b];
        };
        std::sort(order.begin(), order.end(), less);
        std::vector<std::size_t> result(texts.size());
        std::size_t rank = 0;
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (i > 0 && less(order[i - 1], order[i])) ++rank;
            result[order[i]] = rank;
        }
        return result;
    };
    reloadKeepingSelection(
        [&] {
            p->playlist->sortEntries(key, ranks);
            model_->reload();
        },
        SelectionBy::Entry);
    // The table does not jump to the entry that plays at the next tick: it
    // moved, but it is the same.
    lastPlaylistEntry_ = p->playlist->currentIndex;
    const QModelIndex selected = playlistView_->currentIndex();
    if (selected.isValid() && playlistView_->selectionModel()->isSelected(selected)) {
        scrollToRow(selected.row());
    } else {
        scrollToEntry(p->playlist->currentIndex);
    }
}

bool ZDPlaylistController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == findField_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                playFirstFound();
                return true;
            case Qt::Key_Escape:
                closeFind();
                return true;
            case Qt::Key_Down:
            case Qt::Key_Up:
            case Qt::Key_PageDown:
            case Qt::Key_PageUp:
                // The keys that choose a row go on to the table, which
                // takes the keyboard from there.
                playlistView_->setFocus(Qt::OtherFocusReason);
                if (!playlistView_->currentIndex().isValid() && model_->rowCount() > 0) {
                    playlistView_->selectRow(0);
                    return true;
                }
                QCoreApplication::sendEvent(playlistView_, event);
                return true;
            default:
                break;
        }
    }
    const bool selector = watched == playlistSelector_ || watched == playlistSelector_->lineEdit();
    if (selector && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            playlistNameChange(-1);
            return true;
        }
        if (key->key() == Qt::Key_Escape && player() != nullptr && player()->playlist) {
            // Typing is abandoned: the playlist's own name comes back.
            playlistSelector_->setEditText(shapedPrefix(QString::fromStdString(player()->playlist->name)));
            return true;
        }
    }
    return ZDMultiFunctionalViewController::eventFilter(watched, event);
}
