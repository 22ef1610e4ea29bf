#include "app/ZDPlaylistController.h"

#include <QAction>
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
#include <vector>

#include "app/ZDInternalPlaylistModel.h"
#include "app/ZDPlaylistLoader.h"
#include "app/ZDPlaylistModel.h"
#include "app/ZDPlaylistView.h"
#include "app/app_paths.h"
#include "controls/InternalPlaylistComboBoxCell.h"
#include "controls/shaped_text.h"
#include "core/QMPlayer.h"
#include "storage/QMInternalPlaylistManager.h"
#include "ui_PlaylistView.h"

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
    connect(playlistView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { removeAction_->setEnabled(playlistView_->selectionModel()->hasSelection()); });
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
    const QModelIndex selected = playlistView_->currentIndex();
    const int selectedRow = playlistView_->selectionModel()->isSelected(selected) ? selected.row() : -1;
    const QModelIndexList selectedRows = playlistView_->selectionModel()->selectedRows();
    // The rows are read again where the user left them.
    QScrollBar* bar = playlistView_->verticalScrollBar();
    const int scrolled = bar->value();
    const bool wasByProgram = scrollingByProgram_;
    scrollingByProgram_ = true;
    model_->reload();
    bar->setValue(scrolled);
    scrollingByProgram_ = wasByProgram;
    if (selectedRow >= 0 && selectedRow < model_->rowCount()) {
        playlistView_->selectRow(selectedRow);
    }
    // The other rows of a selection of several stay selected too, one
    // range per run of adjacent rows (a select-all is one range, not one
    // per row).
    std::vector<int> rows;
    rows.reserve(static_cast<std::size_t>(selectedRows.size()));
    for (const QModelIndex& index : selectedRows) {
        if (index.row() != selectedRow && index.row() < model_->rowCount()) rows.push_back(index.row());
    }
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
    reloadSelector();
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
    if (follow) scrollToRow(current);
    lastPlaylistEntry_ = current;
}

bool ZDPlaylistController::followsPlayer() const {
    if (lastPlaylistEntry_ >= 0 && rowInView(lastPlaylistEntry_)) return true;
    return !sinceUserScroll_.isValid() || sinceUserScroll_.elapsed() >= followAfterScroll_;
}

bool ZDPlaylistController::rowInView(int row) const {
    if (row < 0 || row >= model_->rowCount()) return false;
    const QRect rect = playlistView_->visualRect(model_->index(row, 0));
    return rect.isValid() && playlistView_->viewport()->rect().intersects(rect);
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
    scrollToRow(p->playlist->currentIndex);
}

void ZDPlaylistController::currentEntryChanged() {
    QMPlayer* p = player();
    if (p == nullptr || !p->playlist) return;
    model_->rowChanged(p->playlist->currentIndex);
}

void ZDPlaylistController::doubleClick(int row) {
    QMPlayer* p = player();
    if (p == nullptr || !p->playlist || row < 0 || row >= p->playlist->count()) return;
    p->playlist->select(row);
    p->playCurrent();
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
    const QRect table = playlistView_->geometry();
    playlistView_->setGeometry(table.x(), kTableTop, table.width(), std::max(0, height() - kTableTop));
}

bool ZDPlaylistController::eventFilter(QObject* watched, QEvent* event) {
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
