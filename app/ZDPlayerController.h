// The player area of the window: the two information lines, the elapsed
// time and the length, the seek, volume and balance sliders, play/pause
// with the background behind the controls, previous and next, the shuffle
// and repeat toggles, and the spectrum analyzer. Turns the user's actions into the player's operations
// and, driven by the application's timers, shows the player's state:
// twenty times a second the analyzer, twice a second the time and the seek
// slider, once per change of track the texts, the length and a desktop
// notification.
//
// Main thread only. The seek slider seeks when it is released (or at once
// for a click, a key or the wheel): while the user drags it, the slow
// update leaves it alone and the time shows where the knob is.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/QMPlayOrder.h"
#include "core/QMStreamFailure.h"

#include "controls/SvgImage.h"

class LADSlider;
class QLabel;
class QMPlayer;
class ZDDesktopNotifier;
class ZDImageButton;
class ZDImageView;
class ZDSpectrumAnalyzerView;

class ZDPlayerController : public QObject {
    Q_OBJECT
public:
    // The views of the main window that the controller drives; the window
    // owns them.
    struct Views {
        QLabel* timeView = nullptr;
        QLabel* info1View = nullptr;
        QLabel* info2View = nullptr;
        QLabel* lengthView = nullptr;
        LADSlider* statusSlider = nullptr;
        LADSlider* volumeSlider = nullptr;
        ZDImageButton* playPauseButton = nullptr;
        ZDSpectrumAnalyzerView* spectrumAnalyzerView = nullptr;
        ZDImageView* controlsBackground = nullptr;
        LADSlider* balanceSlider = nullptr;
        ZDImageButton* previousButton = nullptr;
        ZDImageButton* nextButton = nullptr;
        // The toggles: each shows its state in its image (absent: nothing
        // shows it).
        ZDImageButton* shuffleButton = nullptr;
        ZDImageButton* repeatButton = nullptr;
    };

    // Connects the buttons and sliders to the actions below.
    ZDPlayerController(const Views& views, ZDDesktopNotifier* notifier, QObject* parent = nullptr);

    QMPlayer* player() const { return player_; }
    // The volume and balance sliders move to where the player stands.
    void setPlayer(QMPlayer* player);

    // Once, at start-up, and before the window's first picture, so that the
    // picture shows the player area as it starts: the version in the second
    // line, the sliders' ranges and values (those a new player starts with,
    // while there is no player yet), the analyzer on, time, length and
    // analyzer hidden.
    void initialize();
    // Every 0.05 s: the analyzer's bars, when a stream exists, the analyzer
    // is on and shown, and the levels changed (it repaints only then).
    virtual void updatePlayerViewFast();
    // Every 0.5 s, when a stream exists: the second line's turn of artist and
    // album (while playing) or why the track does not play (or, for a
    // moment, why the player went past an entry), the seek slider
    // and the time, the play/pause image if the player stopped or started by
    // itself.
    virtual void updatePlayerViewSlow();
    // Whether a later slow update may show something new without any call
    // into the window: the stream plays, fades or connects, the play/pause
    // image is behind the player, or the line about a skipped entry is still
    // to show or to go. false while paused, stopped or at the end.
    bool needsSlowUpdates() const;
    // At each change of track: the slider's range, both lines, the length,
    // the play/pause state and the notification; texts that are not valid
    // UTF-8 give the error display instead of the texts and no notification.
    virtual void handleSongChange();
    // A station's song changed: shown as a change of track, with a
    // notification only when the last was more than kSongNoticeGap ago.
    void handleSongTitleChange();
    static constexpr std::chrono::seconds kSongNoticeGap{5};
    void toggleSpectrumAnalyzer();

    // The actions of the controls.
    void playPause();
    void next();
    void previous();
    void statusSliderChange(double seconds);
    void volumeSliderChange(double value);
    void balanceSliderChange(double value);
    void updatePlayPauseButtonState();

    // What the controls do, asked for from outside the window (the media
    // controls of the desktop): the same player operations, and the
    // sliders and buttons show the result at once.
    void play();   // when not playing
    void pause();  // when playing
    void stop();   // pauses at once and rewinds; the seek slider goes to 0
    // Seeks as a release of the seek slider at `seconds` does, the knob
    // moved there.
    void seek(double seconds);
    // The volume slider moved to `value` (kept within its range) and the
    // player's volume set to where it stands.
    void setVolume(double value);

    // Shuffle and repeat: the player's, shown by the toggles. The repeat
    // toggle (and cycleRepeatMode) goes all, one, off, all again.
    void setShuffle(bool on);
    void toggleShuffle();
    void setRepeatMode(QMRepeatMode mode);
    void cycleRepeatMode();
    static QMRepeatMode nextRepeatMode(QMRepeatMode mode);
    // The toggles' images and tooltips for the player's state (or a new
    // player's, before there is one).
    void updatePlayModeButtons();
    // What each toggle's tooltip says: "Shuffle: On", "Repeat: All" ...
    static QString shuffleText(bool on);
    static QString repeatText(QMRepeatMode mode);

    std::int32_t infoChangeTickCounter() const { return infoChangeTickCounter_; }
    bool renderSpectrumAnalyzer() const { return renderSpectrumAnalyzer_; }
    const Views& views() const { return views_; }

    // The second line before the first track: the application's version.
    static QString versionText();
    // What the second line says for a moment after the player went past an
    // entry it could not play: why, and the entry's title.
    static QString skipText(const std::string& title, QMStreamFailure failure);
    // Slow ticks (0.5 s) that the second line says so.
    static constexpr std::int32_t kSkipTextTicks = 6;

signals:
    // The analyzer was shown (a track plays with the analyzer on) or hidden;
    // the fast update has work only while it is shown.
    void analyzerShownChanged(bool shown);
    // One of the operations above has changed the player: it played,
    // paused, stopped, stepped, sought, changed the volume, shuffle or the
    // repeat mode.
    void playerChanged();
    // Shuffle or the repeat mode changed (before playerChanged).
    void playModesChanged();

private:
    void setAnalyzerShown(bool shown);
    // After a change of shuffle or repeat: the toggles, then the signals.
    void playModeChanged();
    // The stream's length on the seek slider and in the length view, once
    // it is known, when the change of track could not show it.
    void showLengthOnceKnown();

    QMPlayer* player_ = nullptr;
    std::int32_t infoChangeTickCounter_ = 0;
    bool renderSpectrumAnalyzer_ = false;
    Views views_;
    ZDDesktopNotifier* notifier_ = nullptr;
    std::optional<std::chrono::steady_clock::time_point> lastNotice_;  // of the last notification
    bool songTitleChange_ = false;  // the change being handled is a station's song
    bool shownPlaying_ = false;  // what the play/pause button shows
    bool failureShown_ = false;  // the second line says why the track does not play
    bool reconnectingShown_ = false;  // the second line says the stream is being connected again
    std::uint64_t skipShown_ = 0;    // the player's last skip that the second line told of
    std::int32_t skipTextTicks_ = 0;  // ticks left of it

    SvgImage playImage_;
    SvgImage shuffleOn_;
    SvgImage shuffleOff_;
    SvgImage repeatAll_;
    SvgImage repeatOne_;
    SvgImage repeatOff_;
    SvgImage background_;
    SvgImage backgroundWhilePlaying_;
};
