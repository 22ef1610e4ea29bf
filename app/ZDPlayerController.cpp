#include "app/ZDPlayerController.h"

#include <QLabel>

#include "app/ZDDesktopNotifier.h"
#include "app/ZDImageButton.h"
#include "app/ZDImageView.h"
#include "app/display_text.h"
#include "controls/shaped_text.h"
#include "controls/LADSlider.h"
#include "player/QMPlayer.h"
#include "controls/ZDSpectrumAnalyzerView.h"

namespace {

// At most the first few thousand characters: a label measures and elides
// what it is given.
void setText(QLabel* label, const QString& text) {
    const QString shown = shapedPrefix(text);
    if (label->text() != shown) label->setText(shown);
}

// Ticks of the slow update (0.5 s) between two turns of the second line.
constexpr std::int32_t kTicksPerInfoTurn = 8;

}  // namespace

ZDPlayerController::ZDPlayerController(const Views& views, ZDDesktopNotifier* notifier, QObject* parent)
    : QObject(parent),
      views_(views),
      notifier_(notifier),
      playImage_(SvgImage::named(QStringLiteral("btn_img_play"))),
      shuffleOn_(SvgImage::named(QStringLiteral("btn_img_shuffle_on"))),
      shuffleOff_(SvgImage::named(QStringLiteral("btn_img_shuffle_off"))),
      repeatAll_(SvgImage::named(QStringLiteral("btn_img_repeat_all"))),
      repeatOne_(SvgImage::named(QStringLiteral("btn_img_repeat_one"))),
      repeatOff_(SvgImage::named(QStringLiteral("btn_img_repeat_off"))),
      background_(SvgImage::named(QStringLiteral("controls_background"))),
      backgroundWhilePlaying_(SvgImage::named(QStringLiteral("controls_background_with_separator"))) {
    // The sliders' knobs are set as the window is made, so that its first
    // picture already draws them as they look (and not the style's slider).
    views_.statusSlider->setKnobImage(SvgImage::named(QStringLiteral("slider_knob")));
    views_.statusSlider->cell()->setControlSize(LADSliderCell::ControlSize::Mini);
    const SvgImage yellowKnob = SvgImage::named(QStringLiteral("slider_knob_yellow"));
    views_.volumeSlider->setKnobImage(yellowKnob);
    views_.volumeSlider->cell()->setControlSize(LADSliderCell::ControlSize::Mini);
    views_.balanceSlider->setKnobImage(yellowKnob);
    views_.balanceSlider->cell()->setControlSize(LADSliderCell::ControlSize::Mini);

    connect(views_.playPauseButton, &ZDImageButton::clicked, this, &ZDPlayerController::playPause);
    connect(views_.previousButton, &ZDImageButton::clicked, this, &ZDPlayerController::previous);
    connect(views_.nextButton, &ZDImageButton::clicked, this, &ZDPlayerController::next);
    connect(views_.statusSlider, &LADSlider::action, this, &ZDPlayerController::statusSliderChange);
    connect(views_.statusSlider, &LADSlider::dragFinished, this, &ZDPlayerController::seek);
    connect(views_.volumeSlider, &LADSlider::action, this, &ZDPlayerController::volumeSliderChange);
    connect(views_.balanceSlider, &LADSlider::action, this, &ZDPlayerController::balanceSliderChange);
    if (views_.shuffleButton != nullptr)
        connect(views_.shuffleButton, &ZDImageButton::clicked, this, &ZDPlayerController::toggleShuffle);
    if (views_.repeatButton != nullptr)
        connect(views_.repeatButton, &ZDImageButton::clicked, this, &ZDPlayerController::cycleRepeatMode);
}

QString ZDPlayerController::versionText() {
    return QStringLiteral(HALYARD_VERSION);
}

QString ZDPlayerController::skipText(const std::string& title, QMStreamFailure failure) {
    const QString why = failureText(failure).value_or(QStringLiteral("It cannot be played"));
    const std::optional<QString> name = displayText(title);
    if (!name || name->isEmpty()) return why + QStringLiteral(" \u2014 skipped");
    return why + QStringLiteral(" \u2014 skipped \u201c") + *name + QStringLiteral("\u201d");
}

void ZDPlayerController::setPlayer(QMPlayer* player) {
    player_ = player;
    if (player_ == nullptr) return;
    skipShown_ = player_->lastSkipped().serial;
    views_.volumeSlider->setDoubleValue(player_->volume);
    views_.balanceSlider->setDoubleValue(player_->balance);
    updatePlayModeButtons();
}

void ZDPlayerController::initialize() {
    setText(views_.info2View, versionText());

    // The seek slider counts seconds from the start; nothing to seek yet.
    views_.statusSlider->setMinValue(0.0);
    views_.statusSlider->setMaxValue(0.0);
    views_.statusSlider->setEnabled(false);
    // Volume and balance in the player's own scales, where the player starts.
    views_.volumeSlider->setMinValue(0.0);
    views_.volumeSlider->setMaxValue(1.0);
    views_.volumeSlider->setDoubleValue(player_ != nullptr ? player_->volume : QMPlayer::kStartVolume);
    views_.balanceSlider->setMinValue(-1.0);
    views_.balanceSlider->setMaxValue(1.0);
    views_.balanceSlider->setDoubleValue(player_ != nullptr ? player_->balance : QMPlayer::kStartBalance);

    renderSpectrumAnalyzer_ = true;
    setAnalyzerShown(false);
    views_.lengthView->hide();
    views_.timeView->hide();
    shownPlaying_ = false;
    views_.controlsBackground->setImage(background_);
    views_.playPauseButton->setImage(playImage_);
    updatePlayModeButtons();
}

void ZDPlayerController::updatePlayerViewFast() {
    if (player_ == nullptr || !player_->stream || !renderSpectrumAnalyzer_) return;
    // A hidden analyzer (nothing plays) has nothing to show.
    if (views_.spectrumAnalyzerView->isHidden()) return;
    // A file still opening on its stream's thread (a slow disk): nothing of
    // it is heard yet, and the bars of the track before stay as drawn.
    if (player_->stream->opening()) return;
    const QMSpectrumBands bands = player_->stream->getSpectrumBands();
    const QList<int> values(bands.begin(), bands.end());
    // Unchanged levels (silence, a stalled stream) draw nothing.
    if (views_.spectrumAnalyzerView->spectrumValues() == values) return;
    views_.spectrumAnalyzerView->setSpectrumValues(values);
    // Painted now, in this tick, rather than from a posted update request:
    // one wake-up of the event loop less, twenty times a second.
    views_.spectrumAnalyzerView->repaintBars();
}

void ZDPlayerController::updatePlayerViewSlow() {
    if (player_ == nullptr || !player_->stream) return;
    QMStream& stream = *player_->stream;

    // The player stops by itself at the end of a cleared playlist, and an
    // internet stream starts or fails some time after it was opened.
    const bool playing = player_->isPlaying();
    if (playing != shownPlaying_) updatePlayPauseButtonState();

    // A source that cannot be played says why, once its stream knows (a file
    // at once, an address when the server has answered).
    if (!playing && !failureShown_) {
        if (const std::optional<QString> why = failureText(stream.failure())) {
            setText(views_.info2View, *why);
            failureShown_ = true;
        }
    }

    // An internet stream that dropped says so while it is connected again;
    // once its sound is back, the line turns again from the artist (a
    // failure, when the attempts give up, is said above).
    const bool reconnecting = stream.reconnecting();
    if (reconnecting != reconnectingShown_) {
        reconnectingShown_ = reconnecting;
        if (reconnecting) {
            setText(views_.info2View, QStringLiteral("Reconnecting"));
        } else if (stream.failure() == QMStreamFailure::None) {
            if (const std::optional<QString> artist = displayText(stream.shownArtist()))
                setText(views_.info2View, *artist);
        }
        infoChangeTickCounter_ = 0;
    }

    // The player went past entries it could not play: the second line says
    // so for a moment (unless what it went on to does not play either), then
    // turns again from the artist.
    const QMPlayer::Skipped& skipped = player_->lastSkipped();
    if (skipped.serial != skipShown_) {
        skipShown_ = skipped.serial;
        if (stream.failure() == QMStreamFailure::None) {
            setText(views_.info2View, skipText(skipped.title, skipped.failure));
            skipTextTicks_ = kSkipTextTicks;
        }
    } else if (skipTextTicks_ > 0 && --skipTextTicks_ == 0) {
        if (const std::optional<QString> artist = displayText(stream.shownArtist())) setText(views_.info2View, *artist);
        infoChangeTickCounter_ = 0;
    }

    // The second line turns between artist and album while the track plays;
    // a paused window draws nothing.
    if (playing && !reconnectingShown_ && skipTextTicks_ == 0 && ++infoChangeTickCounter_ >= kTicksPerInfoTurn) {
        // An album or artist that is not valid UTF-8 leaves the line as it was.
        if (const std::optional<QString> text = displayText(stream.nextInfoText())) {
            setText(views_.info2View, *text);
        }
        infoChangeTickCounter_ = 0;
    }

    showLengthOnceKnown();
    LADSlider* slider = views_.statusSlider;
    // The user's hand on the knob wins over the player's position.
    if (slider->isDragging()) return;
    const double position = stream.position();
    if (slider->doubleValue() != position) slider->setDoubleValue(position);
    setText(views_.timeView, timeText(position));
}

void ZDPlayerController::showLengthOnceKnown() {
    LADSlider* slider = views_.statusSlider;
    if (slider->maxValue() > 0.0) return;
    // A length that was not known when the track changed (a file still
    // opening on its own thread, a stream still connecting) is shown once
    // it is.
    const double length = player_->stream->length();
    if (length > 0.0) {
        slider->setMaxValue(length);
        slider->setEnabled(true);
        setText(views_.lengthView, lengthText(length));
    }
}

bool ZDPlayerController::needsSlowUpdates() const {
    if (player_ == nullptr || !player_->stream) return false;
    if (player_->stream->isRunning() || player_->isPlaying() != shownPlaying_) return true;
    return skipTextTicks_ > 0 || player_->lastSkipped().serial != skipShown_;
}

void ZDPlayerController::handleSongChange() {
    if (player_ == nullptr || !player_->stream) return;
    QMStream& stream = *player_->stream;

    const double length = stream.length();
    views_.statusSlider->setMaxValue(length > 0.0 ? length : 0.0);
    views_.statusSlider->setEnabled(length > 0.0);
    infoChangeTickCounter_ = 0;
    failureShown_ = false;
    reconnectingShown_ = false;
    skipTextTicks_ = 0;
    setText(views_.lengthView, lengthText(length));

    const QMPlaylistEntry* entry = player_->playlist ? player_->playlist->currentEntry() : nullptr;
    const std::optional<QString> title = displayText(stream.shownTitle());
    const std::optional<QString> artist = displayText(stream.shownArtist());
    // A station's song is announced as it is shown.
    const bool useEntry = entry != nullptr && stream.songTitle.empty();
    const std::optional<QString> entryTitle = useEntry ? displayText(entry->title) : title;
    const std::optional<QString> entryArtist = useEntry ? displayText(entry->artist) : artist;
    if (!title || !artist || !entryTitle || !entryArtist) {
        qWarning("Faulty info for view");
        setText(views_.info1View, QStringLiteral("Error"));
        setText(views_.info2View, QStringLiteral("Got faulty song info"));
        updatePlayPauseButtonState();
        return;
    }
    setText(views_.info1View, *title);
    setText(views_.info2View, *artist);
    updatePlayPauseButtonState();
    // A source that cannot be played has nothing to announce, nor a track
    // made ready where the last session left it, which plays nothing yet.
    // A station's new song is announced only when the last notice is more
    // than kSongNoticeGap old.
    const auto now = std::chrono::steady_clock::now();
    const bool quiet = songTitleChange_ && lastNotice_ && now - *lastNotice_ <= kSongNoticeGap;
    songTitleChange_ = false;
    if (notifier_ != nullptr && stream.handle != 0 && !stream.cued() &&
        stream.failure() == QMStreamFailure::None && !quiet) {
        lastNotice_ = now;
        notifier_->notify(*entryTitle, *entryArtist);
    }
}

void ZDPlayerController::handleSongTitleChange() {
    songTitleChange_ = true;
    handleSongChange();
}

void ZDPlayerController::updatePlayPauseButtonState() {
    const bool playing = player_ != nullptr && player_->isPlaying();
    shownPlaying_ = playing;
    // The controls' background lies beneath the analyzer, which keeps a copy.
    if (views_.controlsBackground->image() != (playing ? backgroundWhilePlaying_ : background_))
        views_.spectrumAnalyzerView->invalidateBackdrop();
    if (playing) {
        // The background behind the button holds the pause sign.
        views_.controlsBackground->setImage(backgroundWhilePlaying_);
        views_.playPauseButton->setImage(SvgImage());
        setAnalyzerShown(renderSpectrumAnalyzer_);
        views_.lengthView->show();
        views_.timeView->show();
    } else {
        views_.controlsBackground->setImage(background_);
        views_.playPauseButton->setImage(playImage_);
        setAnalyzerShown(false);
        // Paused, the window still says where the track stands and how long
        // it is, and so it does for a track made ready where the last session
        // left it (cued, not yet played); a stopped or failed track shows
        // neither.
        const bool paused = player_ != nullptr && player_->stream && player_->stream->handle != 0 &&
                            (player_->stream->isPaused() || player_->stream->cued());
        views_.lengthView->setVisible(paused);
        views_.timeView->setVisible(paused);
    }
}

void ZDPlayerController::toggleSpectrumAnalyzer() {
    renderSpectrumAnalyzer_ = !renderSpectrumAnalyzer_;
    // Shown only while a track plays, as the play/pause state has it.
    setAnalyzerShown(renderSpectrumAnalyzer_ && shownPlaying_);
}

void ZDPlayerController::setAnalyzerShown(bool shown) {
    const bool changed = views_.spectrumAnalyzerView->isHidden() == shown;
    views_.spectrumAnalyzerView->setVisible(shown);
    if (changed) emit analyzerShownChanged(shown);
}

void ZDPlayerController::playPause() {
    if (player_ == nullptr) return;
    if (player_->isPlaying()) {
        player_->pause();
    } else {
        player_->play();
    }
    updatePlayPauseButtonState();
    emit playerChanged();
}

void ZDPlayerController::next() {
    if (player_ == nullptr) return;
    player_->next();
    updatePlayPauseButtonState();
    emit playerChanged();
}

void ZDPlayerController::previous() {
    if (player_ == nullptr) return;
    player_->previous();
    updatePlayPauseButtonState();
    emit playerChanged();
}

void ZDPlayerController::statusSliderChange(double seconds) {
    if (views_.statusSlider->isDragging()) {
        // While the knob is held the time shows where it would seek; the
        // seek itself follows the release.
        setText(views_.timeView, timeText(seconds));
        return;
    }
    seek(seconds);
}

void ZDPlayerController::seek(double seconds) {
    if (player_ == nullptr || !player_->stream) return;
    player_->seek(seconds);
    showLengthOnceKnown();  // a seek from elsewhere (MPRIS) may come before the slow tick has shown it
    if (!views_.statusSlider->isDragging()) views_.statusSlider->setDoubleValue(seconds);
    setText(views_.timeView, timeText(seconds));
    emit playerChanged();
}

void ZDPlayerController::play() {
    if (player_ == nullptr || player_->isPlaying()) return;
    player_->play();
    updatePlayPauseButtonState();
    emit playerChanged();
}

void ZDPlayerController::pause() {
    if (player_ == nullptr || !player_->isPlaying()) return;
    player_->pause();
    updatePlayPauseButtonState();
    emit playerChanged();
}

void ZDPlayerController::stop() {
    if (player_ == nullptr || !player_->stream) return;
    player_->stop();
    updatePlayPauseButtonState();
    if (!views_.statusSlider->isDragging()) views_.statusSlider->setDoubleValue(0.0);
    setText(views_.timeView, timeText(0.0));
    emit playerChanged();
}

void ZDPlayerController::setVolume(double value) {
    LADSlider* slider = views_.volumeSlider;
    slider->setDoubleValue(value);  // clamped to the slider's range
    volumeSliderChange(slider->doubleValue());
}

void ZDPlayerController::setShuffle(bool on) {
    if (player_ == nullptr) return;
    player_->setShuffle(on);
    playModeChanged();
}

void ZDPlayerController::playModeChanged() {
    updatePlayModeButtons();
    emit playModesChanged();
    emit playerChanged();
}

void ZDPlayerController::toggleShuffle() {
    if (player_ != nullptr) setShuffle(!player_->shuffle());
}

void ZDPlayerController::setRepeatMode(QMRepeatMode mode) {
    if (player_ == nullptr) return;
    player_->setRepeatMode(mode);
    playModeChanged();
}

void ZDPlayerController::cycleRepeatMode() {
    if (player_ != nullptr) setRepeatMode(nextRepeatMode(player_->repeatMode()));
}

QMRepeatMode ZDPlayerController::nextRepeatMode(QMRepeatMode mode) {
    switch (mode) {
        case QMRepeatMode::All:
            return QMRepeatMode::One;
        case QMRepeatMode::One:
            return QMRepeatMode::Off;
        case QMRepeatMode::Off:
            break;
    }
    return QMRepeatMode::All;
}

QString ZDPlayerController::shuffleText(bool on) {
    return on ? QStringLiteral("Shuffle: On") : QStringLiteral("Shuffle: Off");
}

QString ZDPlayerController::repeatText(QMRepeatMode mode) {
    switch (mode) {
        case QMRepeatMode::One:
            return QStringLiteral("Repeat: One");
        case QMRepeatMode::Off:
            return QStringLiteral("Repeat: Off");
        case QMRepeatMode::All:
            break;
    }
    return QStringLiteral("Repeat: All");
}

void ZDPlayerController::updatePlayModeButtons() {
    const bool shuffle = player_ != nullptr && player_->shuffle();
    const QMRepeatMode repeat = player_ != nullptr ? player_->repeatMode() : QMRepeatMode::All;
    if (ZDImageButton* button = views_.shuffleButton) {
        button->setImage(shuffle ? shuffleOn_ : shuffleOff_);
        button->setToolTip(shuffleText(shuffle));
    }
    if (ZDImageButton* button = views_.repeatButton) {
        button->setImage(repeat == QMRepeatMode::One   ? repeatOne_
                         : repeat == QMRepeatMode::Off ? repeatOff_
                                                       : repeatAll_);
        button->setToolTip(repeatText(repeat));
    }
}

void ZDPlayerController::volumeSliderChange(double value) {
    if (player_ == nullptr) return;
    player_->setVolume(static_cast<float>(value));
    emit playerChanged();
}

void ZDPlayerController::balanceSliderChange(double value) {
    if (player_ != nullptr) player_->setBalance(static_cast<float>(value));
}
