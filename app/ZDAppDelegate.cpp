#include "app/ZDAppDelegate.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/ZDCoverArtController.h"
#include "app/ZDDesktopNotifier.h"
#include "app/ZDFileDropTarget.h"
#include "app/ZDMprisService.h"
#include "app/ZDImageButton.h"
#include "app/ZDPageStack.h"
#include "app/ZDPlaylistController.h"
#include "app/ZDPlaylistEntryDelegate.h"
#include "app/ZDPlaylistLoader.h"
#include "app/ZDPlaylistView.h"
#include "app/ZDReleaseNotesController.h"
#include "app/ZDSessionKeeper.h"
#include "app/app_paths.h"
#include "app/app_settings.h"
#include "app/app_resources.h"
#include "app/playback_settings.h"
#include "app/playlist_sources.h"
#include "app/save_failure.h"
#include "controls/CustomWindow.h"
#include "player/QMPlayer.h"
#include "storage/QMInternalPlaylistManager.h"
#include "storage/QMPlaylistFileM3U.h"
#include "ui_MainWindow.h"

namespace {

std::string pathBytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// A chosen file's path with symbolic links resolved; a file that does not
// exist yet (a new save) keeps its name in its folder's resolved path.
QString resolvedPath(const QString& path) {
    const QFileInfo info(path);
    const QString resolved = info.canonicalFilePath();
    if (!resolved.isEmpty()) return resolved;
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? info.absoluteFilePath() : folder + QLatin1Char('/') + info.fileName();
}

// Calls `painted` once from the event loop, after the watched widget's
// first paint has been handed to the window system.
class FirstPaintWatch : public QObject {
public:
    FirstPaintWatch(QWidget* watched, std::function<void()> painted, QObject* parent)
        : QObject(parent), painted_(std::move(painted)) {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, painted_);
        }
        return false;
    }

private:
    std::function<void()> painted_;
};

// Calls `activity` before each event of the application that can change
// the player or the window from outside the window's ticks: input (keys,
// mouse buttons, the wheel, drops) and queued calls (work posted to the
// main thread, D-Bus calls). Main thread only; filters every object of it.
class ActivityWatch : public QObject {
public:
    ActivityWatch(std::function<void()> activity, QObject* parent)
        : QObject(parent), activity_(std::move(activity)) {
        if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->installEventFilter(this);
    }
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MetaCall:
            case QEvent::KeyPress:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::Wheel:
            case QEvent::Drop:
                activity_();
                break;
            default:
                break;
        }
        return false;
    }

private:
    std::function<void()> activity_;
};

// The menu in the window's colours and font: its background's dark grey,
// the light text of its tooltips, the selected row's blue-grey of the
// playlist, Roboto at the window's 12 pixels.
constexpr const char* kMenuStyleSheet =
    "QMenu { background-color: #1c1e21; color: #dfe3e7; border: 1px solid #33383e; padding: 4px 0;"
    " font-family: \"Roboto\"; font-size: 12px; }"
    "QMenu::item { padding: 5px 24px 5px 16px; background-color: transparent; }"
    "QMenu::item:selected { background-color: #293644; color: #f2f4f6; }"
    "QMenu::item:disabled { color: #6f7d8c; }"
    "QMenu::separator { height: 1px; background-color: #33383e; margin: 4px 8px; }";

QString nameFilter(const QString& label, const QStringList& types) {
    QStringList patterns;
    for (const QString& type : types) patterns.push_back(QStringLiteral("*.") + type);
    return label + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

// A window-modal file dialog that deletes itself once closed, opening where
// `which` was last used.
QFileDialog* fileDialog(QWidget* parent, const char* title, DialogFolder which) {
    auto* dialog = new QFileDialog(parent, QString::fromUtf8(title), dialogFolder(QSettings(), which));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    return dialog;
}

// A save dialog for files of one type (`label`, `suffix`), its name field
// preset to `name`; once it is accepted, its folder is remembered and
// `chosen` gets the file's path with symbolic links resolved (the suffix
// added when the name had none). Cancelled, nothing happens.
void chooseFileToSave(QWidget* parent, QObject* context, const char* title, DialogFolder which,
                      const QString& label, const QString& suffix, const std::string& name,
                      std::function<void(const QString&)> chosen) {
    QFileDialog* dialog = fileDialog(parent, title, which);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(nameFilter(label, {suffix}));
    dialog->setDefaultSuffix(suffix);
    dialog->selectFile(QString::fromStdString(name));
    QObject::connect(dialog, &QFileDialog::accepted, context, [dialog, which, chosen = std::move(chosen)] {
        QSettings settings;
        rememberDialogFolder(settings, which, dialog->directory().absolutePath());
        const QStringList files = dialog->selectedFiles();
        if (files.isEmpty()) return;
        chosen(resolvedPath(files.first()));
    });
    dialog->open();
}

}  // namespace

ZDAppDelegate::ZDAppDelegate(QObject* parent) : QObject(parent), loader_(new ZDPlaylistLoader(this)) {
    initHalyardResources();
    // Quitting waits for no batch: the loads are cancelled and the worker
    // ends once its threads have finished the files they read.
    if (QCoreApplication::instance() != nullptr) {
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, loader_,
                &ZDPlaylistLoader::shutdown);
    }
}

ZDAppDelegate::~ZDAppDelegate() {
    // No load reaches the window or the player from here on.
    loader_->shutdown();
    // Off the bus before what it serves goes.
    delete mpris_;
    mpris_ = nullptr;
    slowTimer_.stop();
    slowTimerIdle_ = false;
    fastTimer_.stop();
    // The window and its controllers go first: they read the player.
    window_.reset();
    delete playerController_;
    player_.reset();
}

const QStringList& ZDAppDelegate::pageIdentifiers() {
    static const QStringList identifiers{QStringLiteral("playlist"), QStringLiteral("coverart"),
                                         QStringLiteral("releasenotes")};
    return identifiers;
}

ZDPlayerController* ZDAppDelegate::createPlayerController(const ZDPlayerController::Views& views,
                                                          ZDDesktopNotifier* notifier) {
    return new ZDPlayerController(views, notifier);
}

ZDPlaylistController* ZDAppDelegate::createPlaylistController() {
    return new ZDPlaylistController;
}

ZDCoverArtController* ZDAppDelegate::createCoverArtController() {
    return new ZDCoverArtController;
}

ZDReleaseNotesController* ZDAppDelegate::createReleaseNotesController() {
    return new ZDReleaseNotesController;
}

void ZDAppDelegate::loadMainInterface() {
    if (window_) return;
    window_ = std::make_unique<CustomWindow>();
    ui_ = std::make_unique<Ui::MainWindow>();
    ui_->setupUi(window_.get());
    pageController_ = ui_->pageStack;
    pageName_ = ui_->pageName;
    // The height fits the screen (the playlist takes what is left), and the
    // user may drag the bottom edge; the pages keep their distance from it.
    pagesBottomMargin_ = window_->height() - pageController_->geometry().bottom() - 1;
    window_->setMinimumSize(window_->width(), 0);
    window_->setMaximumSize(window_->width(), QWIDGETSIZE_MAX);
    window_->setResizableHeight(minimumWindowHeight());
    window_->installEventFilter(this);
    window_->fitToScreen(preferredWindowHeight());
    layOutWindow();
    heightSaveTimer_.setSingleShot(true);
    heightSaveTimer_.setInterval(kHeightSaveDelay);
    connect(&heightSaveTimer_, &QTimer::timeout, this, &ZDAppDelegate::saveWindowHeight);
    connect(window_.get(), &CustomWindow::heightChosen, this, [this] { heightSaveTimer_.start(); });
    if (QCoreApplication::instance() != nullptr) {
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
            if (heightSaveTimer_.isActive()) saveWindowHeight();
        });
    }

    notifier_ = new ZDDesktopNotifier(this);
    ZDPlayerController::Views views;
    views.timeView = ui_->timeView;
    views.info1View = ui_->info1View;
    views.info2View = ui_->info2View;
    views.lengthView = ui_->lengthView;
    views.statusSlider = ui_->statusSlider;
    views.volumeSlider = ui_->volumeSlider;
    views.playPauseButton = ui_->playPauseButton;
    views.spectrumAnalyzerView = ui_->spectrumAnalyzerView;
    views.controlsBackground = ui_->controlsBackground;
    views.balanceSlider = ui_->balanceSlider;
    views.previousButton = ui_->previousButton;
    views.nextButton = ui_->nextButton;
    views.shuffleButton = ui_->shuffleButton;
    views.repeatButton = ui_->repeatButton;
    playerController_ = createPlayerController(views, notifier_);
    // The fast timer runs while the analyzer is shown: a paused or stopped
    // player leaves the main thread asleep between the slow ticks.
    connect(playerController_, &ZDPlayerController::analyzerShownChanged, this, [this](bool shown) {
        if (!shown) {
            fastTimer_.stop();
        } else if (!fastTimer_.isActive() && player_) {
            fastTimer_.start(kFastInterval);
        }
    });
    // The player area in its starting state from the first picture on (the
    // player, made once the window has painted, starts where it shows).
    playerController_->initialize();

    createActions();
    connect(ui_->closeButton, &ZDImageButton::clicked, window_.get(), &QWidget::close);
    connect(ui_->minimiseButton, &ZDImageButton::clicked, window_.get(), &QWidget::showMinimized);
    connect(ui_->menuButton, &ZDImageButton::clicked, this,
            [this] { menu()->popup(ui_->menuButton->mapToGlobal(QPoint(0, ui_->menuButton->height()))); });
    window_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(window_.get(), &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { menu()->popup(window_->mapToGlobal(at)); });
    connect(pageController_, &ZDPageStack::transitionFinished, this,
            &ZDAppDelegate::pageControllerDidEndLiveTransition);
}

int ZDAppDelegate::minimumWindowHeight() const {
    const int pagesTop = pageController_ != nullptr ? pageController_->y() : 0;
    return pagesTop + ZDPlaylistController::kTableTop + kMinimumVisibleRows * ZDPlaylistEntryDelegate::kRowHeight +
           pagesBottomMargin_;
}

int ZDAppDelegate::preferredWindowHeight() const {
    const QSettings settings;
    bool ok = false;
    const int stored = settings.value(QLatin1String(kWindowHeightKey)).toInt(&ok);
    if (!ok || stored < minimumWindowHeight() || stored > kMaximumStoredHeight) return kNaturalHeight;
    return stored;
}

void ZDAppDelegate::saveWindowHeight() {
    heightSaveTimer_.stop();
    if (!window_) return;
    QSettings settings;
    settings.setValue(QLatin1String(kWindowHeightKey), window_->height());
}

bool ZDAppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (window_ && watched == window_.get() && event->type() == QEvent::Resize) layOutWindow();
    return QObject::eventFilter(watched, event);
}

void ZDAppDelegate::wakeTicks() {
    if (!slowTimerIdle_) return;
    slowTimerIdle_ = false;
    slowTimer_.start(kSlowInterval);
}

void ZDAppDelegate::layOutWindow() {
    const QSize size = window_->size();
    ui_->background->setGeometry(QRect(QPoint(0, 0), size));
    const QRect pages = pageController_->geometry();
    pageController_->setGeometry(pages.x(), pages.y(), pages.width(),
                                 std::max(0, size.height() - pages.y() - pagesBottomMargin_));
}

void ZDAppDelegate::createActions() {
    auto add = [this](const QString& text, QList<QKeySequence> keys, auto slot) {
        auto* action = new QAction(text, window_.get());
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, slot);
        window_->addAction(action);
        return action;
    };
    actions_.addFiles =
        add(QStringLiteral("Add Files…"), {QKeySequence(Qt::CTRL | Qt::Key_O)}, &ZDAppDelegate::openDocument);
    actions_.addFolder = add(QStringLiteral("Add Folder…"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F)},
                             &ZDAppDelegate::openFolder);
    actions_.addStream = add(QStringLiteral("Add Stream Address…"), {QKeySequence(Qt::CTRL | Qt::Key_U)},
                             &ZDAppDelegate::openStream);
    actions_.openPlaylist =
        add(QStringLiteral("Open Playlist…"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)},
            &ZDAppDelegate::openPlaylist);
    actions_.savePlaylist = add(QStringLiteral("Save Playlist…"), {QKeySequence(Qt::CTRL | Qt::Key_S)},
                                &ZDAppDelegate::savePlaylist);
    actions_.exportPlaylist =
        add(QStringLiteral("Export Playlist…"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
            &ZDAppDelegate::exportPlaylist);
    actions_.clearPlaylist =
        add(QStringLiteral("Clear Playlist"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete)},
            &ZDAppDelegate::clearPlaylist);
    actions_.find = add(QStringLiteral("Find in Playlist"), {QKeySequence(QKeySequence::Find)}, [this] {
        if (playlistController_ == nullptr) return;
        pageController_->slideTo(0);
        playlistController_->openFind();
    });
    const auto addSort = [&](const QString& text, QMPlaylistSortKey key) {
        return add(text, {}, [this, key] {
            if (playlistController_ != nullptr) playlistController_->sortPlaylist(key);
        });
    };
    actions_.sortByTitle = addSort(QStringLiteral("By Title"), QMPlaylistSortKey::Title);
    actions_.sortByArtist = addSort(QStringLiteral("By Artist"), QMPlaylistSortKey::Artist);
    actions_.sortByAlbum = addSort(QStringLiteral("By Album"), QMPlaylistSortKey::Album);
    actions_.sortByPath = addSort(QStringLiteral("By File Path"), QMPlaylistSortKey::Path);
    actions_.sortByLength = addSort(QStringLiteral("By Length"), QMPlaylistSortKey::Length);
    actions_.toggleAnalyzer =
        add(QStringLiteral("Spectrum Analyzer On/Off"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A)},
            &ZDAppDelegate::toggleSpectrumAnalyzer);
    actions_.playPause = add(QStringLiteral("Play/Pause"),
                             {QKeySequence(Qt::Key_Space), QKeySequence(Qt::Key_MediaTogglePlayPause),
                              QKeySequence(Qt::Key_MediaPlay), QKeySequence(Qt::Key_MediaPause)},
                             [this] { playerController_->playPause(); });
    actions_.previous = add(QStringLiteral("Previous Track"),
                            {QKeySequence(Qt::CTRL | Qt::Key_Left), QKeySequence(Qt::Key_MediaPrevious)},
                            [this] { playerController_->previous(); });
    actions_.next = add(QStringLiteral("Next Track"),
                        {QKeySequence(Qt::CTRL | Qt::Key_Right), QKeySequence(Qt::Key_MediaNext)},
                        [this] { playerController_->next(); });
    actions_.skipUnplayable = add(QStringLiteral("Skip Entries That Cannot Be Played"), {},
                                  [this](bool checked) { setSkipUnplayable(checked); });
    actions_.skipUnplayable->setCheckable(true);
    actions_.shuffle = add(QStringLiteral("Shuffle"), {QKeySequence(Qt::CTRL | Qt::Key_H)},
                           [this](bool checked) { playerController_->setShuffle(checked); });
    actions_.shuffle->setCheckable(true);
    actions_.repeat = add(ZDPlayerController::repeatText(QMRepeatMode::All), {QKeySequence(Qt::CTRL | Qt::Key_R)},
                          [this] { playerController_->cycleRepeatMode(); });
    actions_.previousPage = add(QStringLiteral("Previous Page"), {QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
                                [this] { pageController_->slideToPrevious(); });
    actions_.nextPage = add(QStringLiteral("Next Page"), {QKeySequence(Qt::CTRL | Qt::Key_PageDown)},
                            [this] { pageController_->slideToNext(); });
    // The ReplayGain mode: the player's and the setting's.
    auto* replayGainModes = new QActionGroup(window_.get());
    const auto addMode = [&](const QString& text, QMReplayGainMode mode) {
        QAction* action = add(text, {}, [this, mode] { setReplayGainMode(mode); });
        action->setCheckable(true);
        action->setData(static_cast<int>(mode));
        replayGainModes->addAction(action);
        return action;
    };
    actions_.replayGainOff = addMode(QStringLiteral("ReplayGain: Off"), QMReplayGainMode::Off);
    actions_.replayGainTrack = addMode(QStringLiteral("ReplayGain: Track"), QMReplayGainMode::Track);
    actions_.replayGainAlbum = addMode(QStringLiteral("ReplayGain: Album"), QMReplayGainMode::Album);
    actions_.replayGainOff->setChecked(true);
    actions_.quit =
        add(QStringLiteral("Quit"), {QKeySequence(Qt::CTRL | Qt::Key_Q)}, [] { QCoreApplication::quit(); });

    // Until the player exists, only quitting works.
    for (QAction* action : window_->actions()) action->setEnabled(action == actions_.quit);
}

void ZDAppDelegate::setReplayGainMode(QMReplayGainMode mode) {
    if (!player_) return;
    player_->setReplayGainMode(mode);
    QSettings settings;
    setReplayGainSetting(settings, mode);
}

QMenu* ZDAppDelegate::menu() {
    if (menu_ != nullptr || !window_) return menu_;
    // Made on demand: laying out its entries loads a font of its own,
    // which the window's first picture has no need of.
    menu_ = new QMenu(window_.get());
    // The window's own dark colours and font, not the desktop's light menu.
    menu_->setStyleSheet(QString::fromLatin1(kMenuStyleSheet));
    menu_->addAction(actions_.addFiles);
    menu_->addAction(actions_.addFolder);
    menu_->addAction(actions_.addStream);
    menu_->addAction(actions_.openPlaylist);
    menu_->addAction(actions_.savePlaylist);
    menu_->addAction(actions_.exportPlaylist);
    menu_->addAction(actions_.clearPlaylist);
    menu_->addAction(actions_.find);
    QMenu* sort = menu_->addMenu(QStringLiteral("Sort Playlist"));
    sort->addActions({actions_.sortByTitle, actions_.sortByArtist, actions_.sortByAlbum, actions_.sortByPath,
                      actions_.sortByLength});
    menu_->addSeparator();
    menu_->addAction(actions_.playPause);
    menu_->addAction(actions_.previous);
    menu_->addAction(actions_.next);
    menu_->addAction(actions_.shuffle);
    menu_->addAction(actions_.repeat);
    menu_->addAction(actions_.skipUnplayable);
    menu_->addSeparator();
    menu_->addAction(actions_.replayGainOff);
    menu_->addAction(actions_.replayGainTrack);
    menu_->addAction(actions_.replayGainAlbum);
    menu_->addSeparator();
    menu_->addAction(actions_.toggleAnalyzer);
    menu_->addAction(actions_.previousPage);
    menu_->addAction(actions_.nextPage);
    menu_->addSeparator();
    menu_->addAction(actions_.quit);
    return menu_;
}

QMenu* ZDAppDelegate::rowsMenu() {
    if (rowsMenu_ != nullptr || !window_ || playlistController_ == nullptr) return rowsMenu_;
    QMenu* main = menu();
    rowsMenu_ = new QMenu(window_.get());
    // Looks as the window's menu does.
    rowsMenu_->setPalette(main->palette());
    rowsMenu_->setFont(main->font());
    rowsMenu_->setStyleSheet(main->styleSheet());
    rowsMenu_->addAction(playlistController_->removeAction());
    rowsMenu_->addAction(playlistController_->playNextAction());
    rowsMenu_->addSeparator();
    rowsMenu_->addActions(main->actions());
    return rowsMenu_;
}

void ZDAppDelegate::showPlayModes() {
    if (!player_) return;
    actions_.shuffle->setChecked(player_->shuffle());
    actions_.repeat->setText(ZDPlayerController::repeatText(player_->repeatMode()));
}

void ZDAppDelegate::setSkipUnplayable(bool skip) {
    if (player_) player_->skipUnplayable = skip;
    if (actions_.skipUnplayable != nullptr && actions_.skipUnplayable->isChecked() != skip) {
        actions_.skipUnplayable->setChecked(skip);
    }
    QSettings settings;
    rememberSkipUnplayable(settings, skip);
}

void ZDAppDelegate::applicationDidFinishLaunching() {
    if (player_) return;
    loadMainInterface();

    // Whether https certificates are verified (the library's, process-wide).
    const QSettings settings;
    HALYARD_SetCertificateVerification(verifyCertificatesSetting(settings) ? 1 : 0);
    // How long a stream that dropped is connected again (the library's too).
    BASS_SetConfig(HALYARD_CONFIG_RECONNECT, reconnectForSetting(settings) * 1000u);

    // 1. The player, which starts the audio library. Work it hands over from
    // the library's callback thread runs here, on the main thread.
    // A station's new song shows as soon as its hand-over has run, not at
    // the next slow tick (up to 0.5 s later).
    player_ = std::make_unique<QMPlayer>([this](std::function<void()> work) {
        QMetaObject::invokeMethod(
            this,
            [this, work = std::move(work)] {
                work();
                showSongTitleChange();
            },
            Qt::QueuedConnection);
    });

    // The ReplayGain mode kept in the settings.
    const QMReplayGainMode replayGain = replayGainSetting(settings);
    player_->setReplayGainMode(replayGain);
    for (QAction* action : {actions_.replayGainOff, actions_.replayGainTrack, actions_.replayGainAlbum})
        action->setChecked(action->data().toInt() == static_cast<int>(replayGain));

    // 2-3. The store of playlists: the setting, else the documents folder.
    player_->setInternalPlaylistStoragePath(pathBytes(internalPlaylistStoragePath(settings)));
    // Whether entries that cannot be played are passed, as chosen last time.
    player_->skipUnplayable = skipUnplayableSetting(settings);
    actions_.skipUnplayable->setChecked(player_->skipUnplayable);
    // Shuffle and repeat as chosen last time; the toggles show them once
    // the player controller has the player. A change is kept at once.
    player_->setShuffle(shuffleSetting(settings));
    player_->setRepeatMode(repeatModeSetting(settings));
    showPlayModes();
    connect(playerController_, &ZDPlayerController::playModesChanged, this, [this] {
        showPlayModes();
        QSettings kept;
        rememberShuffle(kept, player_->shuffle());
        rememberRepeatMode(kept, player_->repeatMode());
    });

    // The last session's volume, balance and analyzer switch, before the
    // sliders are set from the player.
    if (session_ != nullptr) session_->restoreSettings(*player_, *playerController_);

    // 4. The pages.
    playlistController_ = createPlaylistController();
    coverArtController_ = createCoverArtController();
    releaseNotesController_ = createReleaseNotesController();

    // 5. The player for those that show it.
    playerController_->setPlayer(player_.get());
    playlistController_->setPlayer(player_.get());
    coverArtController_->setPlayer(player_.get());
    playlistController_->setPlaylistLoader(loader_);
    connect(playlistController_, &ZDPlaylistController::rowsMenuRequested, this,
            [this](const QPoint& at) { rowsMenu()->popup(at); });
    // While files are read the window says so with the busy cursor (it
    // can still be used).
    connect(loader_, &ZDPlaylistLoader::busyChanged, window_.get(), [this](bool busy) {
        if (busy) {
            window_->setCursor(Qt::BusyCursor);
        } else {
            window_->unsetCursor();
        }
    });

    // 6. The pages (the player area was initialised with the window).
    playlistController_->initialize();
    coverArtController_->initialize();
    releaseNotesController_->initialize();
    // The last session's playlist, read on the loader's thread before any
    // other request, once the store is loaded (it names the playlist's file).
    if (session_ != nullptr && restoreSessionPlaylist_)
        session_->restorePlaylist(*loader_, [this] { playlistController_->reloadPlaylistData(); });

    // 7. The pages in their order; the playlist is on display first.
    for (const QString& identifier : pageIdentifiers()) {
        pageController_->addWidget(viewControllerForIdentifier(identifier));
    }
    pageController_->setCurrentIndex(0);
    pageName_->setText(playlistController_->displayName());
    // The keyboard starts in the table (arrows and Return play rows), not in
    // the selector, whose blinking cursor would redraw the window forever.
    playlistController_->playlistView()->setFocus();
    // Files and addresses dragged onto any part of the window, now that
    // every widget that takes drops of its own exists.
    dropTarget_ = new ZDFileDropTarget(
        [this](std::vector<std::string> sources) { addDroppedSources(sources); }, this);
    dropTarget_->attach(window_.get());

    // 8. The slow timer, then the fast one (which the analyzer starts and
    // stops from here on).
    connect(&slowTimer_, &QTimer::timeout, this, &ZDAppDelegate::performSlowUpdate);
    connect(&fastTimer_, &QTimer::timeout, this, &ZDAppDelegate::performFastUpdate);
    slowTimer_.start(kSlowInterval);
    fastTimer_.setInterval(kFastInterval);
    if (!playerController_->views().spectrumAnalyzerView->isHidden()) fastTimer_.start();
    // Once the slow timer has stopped for idleness, whatever can change
    // the player wakes it (wakeTicks).
    connect(playerController_, &ZDPlayerController::playerChanged, this, &ZDAppDelegate::wakeTicks);
    new ActivityWatch([this] { wakeTicks(); }, this);
    for (QAction* action : window_->actions()) action->setEnabled(true);
}

void ZDAppDelegate::showWindowThenLaunch(std::function<void()> launched) {
    loadMainInterface();
    if (player_ || launchWatch_ != nullptr) return;  // launched, or about to be
    auto launch = [this, launched = std::move(launched)] {
        if (launchWatch_ == nullptr) return;  // the other of the paint and the fallback came first
        launchWatch_->deleteLater();
        launchWatch_ = nullptr;
        applicationDidFinishLaunching();
        if (launched) launched();
    };
    launchWatch_ = new FirstPaintWatch(window_.get(), launch, this);
    QTimer::singleShot(kLaunchFallback, launchWatch_, launch);
    window_->show();
}

ZDMultiFunctionalViewController* ZDAppDelegate::viewControllerForIdentifier(const QString& identifier) const {
    if (identifier == QLatin1String("playlist")) return playlistController_;
    if (identifier == QLatin1String("coverart")) return coverArtController_;
    if (identifier == QLatin1String("releasenotes")) return releaseNotesController_;
    return nullptr;
}

void ZDAppDelegate::pageControllerDidEndLiveTransition() {
    const auto* page = qobject_cast<ZDMultiFunctionalViewController*>(pageController_->currentWidget());
    if (page != nullptr) pageName_->setText(page->displayName());
}

void ZDAppDelegate::performFastUpdate() {
    playerController_->updatePlayerViewFast();
}

void ZDAppDelegate::performSlowUpdate() {
    // An address's own tags arrive once it has connected, after its start:
    // its texts are shown again, in the player area and in its row.
    const bool textsArrived = player_->takeStreamTexts();
    // A station's song now playing shows as a change of track does.
    const bool songArrived = player_->takeSongTitleChanged();
    if (player_->takeSongChanged()) {
        playerController_->handleSongChange();
        coverArtController_->updateCoverArt();
    } else if (songArrived) {
        playerController_->handleSongTitleChange();
    } else if (textsArrived) {
        playerController_->handleSongChange();
    }
    if (textsArrived || songArrived) playlistController_->currentEntryChanged();
    playerController_->updatePlayerViewSlow();
    playlistController_->updatePlaylistViewSlow();
    const bool sessionWaits = session_ != nullptr && session_->tick();
    // Nothing left that changes by itself: the main thread sleeps until
    // something wakes the ticks. This tick's other slots (MPRIS's refresh)
    // still run.
    if (slowTimer_.isActive() && !sessionWaits && !playerController_->needsSlowUpdates()) {
        slowTimer_.stop();
        slowTimerIdle_ = true;
    }
}

void ZDAppDelegate::showSongTitleChange() {
    // A new track waiting for the tick is shown there first, with its song.
    if (!player_ || playerController_ == nullptr || playlistController_ == nullptr) return;
    if (player_->songChanged.load(std::memory_order_acquire)) return;
    if (!player_->takeSongTitleChanged()) return;
    playerController_->handleSongTitleChange();
    playlistController_->currentEntryChanged();
}

void ZDAppDelegate::keepSession(const std::string& folder, bool restorePlaylist) {
    if (session_ != nullptr || player_) return;
    session_ = new ZDSessionKeeper(folder, this);
    restoreSessionPlaylist_ = restorePlaylist;
    // After the loader's shutdown (connected first): nothing arrives while
    // the session is written.
    if (QCoreApplication::instance() != nullptr) {
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, session_,
                &ZDSessionKeeper::saveAtQuit);
    }
}

void ZDAppDelegate::openDocument() {
    QFileDialog* dialog = fileDialog(window_.get(), kAddFilesTitle, DialogFolder::AddFiles);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(nameFilter(QStringLiteral("Audio files"), audioFileTypes()));
    connect(dialog, &QFileDialog::accepted, this, [this, dialog] {
        QSettings settings;
        rememberDialogFolder(settings, DialogFolder::AddFiles, dialog->directory().absolutePath());
        std::vector<std::string> sources;
        for (const QString& file : dialog->selectedFiles()) sources.push_back(pathBytes(resolvedPath(file)));
        addSources(sources);
    });
    dialog->open();
}

void ZDAppDelegate::openFolder() {
    QFileDialog* dialog = fileDialog(window_.get(), kAddFolderTitle, DialogFolder::AddFolder);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    connect(dialog, &QFileDialog::accepted, this, [this, dialog] {
        const QStringList folders = dialog->selectedFiles();
        if (folders.isEmpty()) return;
        const QString folder = resolvedPath(folders.first());
        // Next time the dialog shows the chosen folder beside its siblings
        // (the next album of the same artist).
        QSettings settings;
        rememberDialogFolder(settings, DialogFolder::AddFolder, QFileInfo(folder).absolutePath());
        addFolder(pathBytes(folder));
    });
    dialog->open();
}

void ZDAppDelegate::openPlaylist() {
    QFileDialog* dialog = fileDialog(window_.get(), kOpenPlaylistTitle, DialogFolder::OpenPlaylist);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(nameFilter(QStringLiteral("Playlists"), playlistFileTypes()));
    connect(dialog, &QFileDialog::accepted, this, [this, dialog] {
        QSettings settings;
        rememberDialogFolder(settings, DialogFolder::OpenPlaylist, dialog->directory().absolutePath());
        const QStringList files = dialog->selectedFiles();
        if (files.isEmpty()) return;
        openPlaylistFile(pathBytes(resolvedPath(files.first())));
    });
    dialog->open();
}

void ZDAppDelegate::savePlaylist() {
    chooseFileToSave(window_.get(), this, kSavePlaylistTitle, DialogFolder::SavePlaylist,
                     QStringLiteral("Halyard playlists"), QStringLiteral("qm3"), player_->playlist->name,
                     [this](const QString& path) {
                         makeStoreFolder(*player_);
                         std::string reason;
                         if (!player_->savePlaylistFile(pathBytes(path), &reason)) {
                             // The playlist and the file that was there stay as they were.
                             showSaveFailure(window_.get(), path, QString::fromStdString(reason));
                             return;
                         }
                         // The selector lists the playlist under its name from now on.
                         playlistController_->reloadPlaylistData();
                     });
}

void ZDAppDelegate::exportPlaylist() {
    chooseFileToSave(window_.get(), this, kExportPlaylistTitle, DialogFolder::ExportPlaylist,
                     QStringLiteral("M3U playlists"), QStringLiteral("m3u8"), player_->playlist->name,
                     [this](const QString& path) { exportPlaylistFile(path); });
}

void ZDAppDelegate::exportPlaylistFile(const QString& path) {
    std::string reason;
    if (!QMPlaylistFileM3U::write(*player_->playlist, pathBytes(path), &reason)) {
        showSaveFailure(window_.get(), path, QString::fromStdString(reason));
    }
}

void ZDAppDelegate::clearPlaylist() {
    // What was still being read for the old playlist, or would replace the
    // empty one, is dropped.
    loader_->cancel();
    player_->clearPlaylist();
    // No stored playlist is open now: choosing any one in the selector
    // opens it, the one open until now included.
    player_->internalPlaylistManager->currentIndex = -1;
    playlistController_->reloadPlaylistData();
}

void ZDAppDelegate::openStream() {
    auto* dialog = new QInputDialog(window_.get());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(QString::fromUtf8(kStreamTitle));
    dialog->setLabelText(QString::fromUtf8(kStreamText));
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setTextValue(QString());
    dialog->setOkButtonText(QStringLiteral("OK"));
    dialog->setCancelButtonText(QStringLiteral("Cancel"));
    if (auto* field = dialog->findChild<QLineEdit*>()) field->setMinimumWidth(300);
    connect(dialog, &QInputDialog::accepted, this, [this, dialog] {
        // Not checked here: the stream says why an address does not play.
        addSources({dialog->textValue().toStdString()});
    });
    dialog->open();
}

void ZDAppDelegate::toggleSpectrumAnalyzer() {
    playerController_->toggleSpectrumAnalyzer();
}

void ZDAppDelegate::addSources(const std::vector<std::string>& sources) {
    loader_->addSources(
        sources, [this](ZDPlaylistLoader::Entries entries) { appendEntries(std::move(entries), false); });
}

void ZDAppDelegate::addFolder(const std::string& folder) {
    loader_->addFolder(
        folder, [this](ZDPlaylistLoader::Entries entries) { appendEntries(std::move(entries), false); });
}

void ZDAppDelegate::openCommandLine(const std::vector<std::string>& arguments) {
    auto started = std::make_shared<bool>(false);
    loader_->addCommandLine(arguments, [this, started](ZDPlaylistLoader::Entries entries) {
        appendEntries(std::move(entries), !*started);
        *started = true;
    });
}

void ZDAppDelegate::addDroppedSources(const std::vector<std::string>& sources) {
    // Dropping onto an idle player is how a file manager's files are
    // opened: they play, as the command line's do. Onto a player with a
    // track loaded (playing, paused or not playable) they are only added.
    auto start = std::make_shared<bool>(!player_->stream);
    loader_->addDropped(sources, [this, start](ZDPlaylistLoader::Entries entries) {
        appendEntries(std::move(entries), *start && !player_->stream);
        *start = false;
    });
}

void ZDAppDelegate::addRemoteSources(const std::vector<std::string>& arguments) {
    auto start = std::make_shared<bool>(!player_->isPlaying());
    loader_->addCommandLine(arguments, [this, start](ZDPlaylistLoader::Entries entries) {
        appendEntries(std::move(entries), *start && !player_->isPlaying());
        *start = false;
    });
}

bool ZDAppDelegate::publishOnSessionBus(const QDBusConnection& bus) {
    if (!player_ || mpris_ != nullptr) return mpris_ != nullptr;
    auto* service = new ZDMprisService(*this, this);
    if (!service->publish(bus)) {
        delete service;
        return false;
    }
    mpris_ = service;
    return true;
}

void ZDAppDelegate::openPlaylistFile(const std::string& path) {
    loader_->cancel();
    loader_->loadPlaylistFile(path, [this, path](std::unique_ptr<QMPlaylist> loaded) {
        makeStoreFolder(*player_);
        player_->adoptPlaylistFile(std::move(loaded), path);
        playlistController_->reloadPlaylistData();
        playlistController_->showCurrentRow();
    });
    // The keys choose rows of the playlist from now on.
    playlistController_->playlistView()->setFocus();
}

void ZDAppDelegate::appendEntries(std::vector<std::unique_ptr<QMPlaylistEntry>> entries, bool startFirst) {
    QMPlaylist& playlist = *player_->playlist;
    const std::int64_t first = playlist.count();
    for (auto& entry : entries) entry->active = false;  // only the playlist's current entry is active
    playlistController_->appendEntries(std::move(entries));
    if (startFirst && playlist.count() > first) {
        playlist.select(first);
        // Not a row the user chose: while skipping, a first file that does
        // not play gives way to the next that does.
        player_->playCurrent(QMPlayer::Travel::Forward);
    }
}
