// The playback of one playlist entry through one stream of the audio
// library. Owned by the player; owns the library stream named by `handle`.
#pragma once

#include <cstdint>
#include <string>

#include "core/QMStreamFailure.h"
#include "audio_api/audio_library.h"
#include "core/replay_gain.h"
#include "spectrum/QMSpectrumBands.h"

class QMStream {
public:
    QMStream() = default;
    ~QMStream();  // frees the library stream
    QMStream(const QMStream&) = delete;
    QMStream& operator=(const QMStream&) = delete;

    // Creates the library stream for `source` (chosen by its kind and
    // extension) and starts it playing. Nothing is read on this thread: a
    // local file opens on the stream's own thread, as an address connects
    // there; until then its length is unknown (0), and one that does not
    // open fails then (failure(), the library's HALYARD_SYNC_FAILURE).
    void open(const std::string& source);
    // The same, with `volume` and `pan` given to the stream before it plays,
    // so that none of it is mixed at another volume.
    void open(const std::string& source, float volume, float pan);
    // Creates the library stream for the local file `source` without
    // reading the file on this thread (the stream's own thread opens it),
    // and queues it to start at the frame after the last one of the stream
    // `after` (HALYARD_ChannelQueueNext). false when it was not created or
    // not queued: nothing of it plays then. An internet address is never
    // queued.
    bool openQueued(const std::string& source, HSTREAM after);
    // Creates the library stream for `source` with `volume` and `pan`, and
    // moves it to `seconds` (a position outside its length: its start)
    // without playing it: nothing is heard until play(), which starts it
    // there. cued() holds until then. `knownLength` (seconds, 0: unknown) is
    // the length known before the file has opened (its entry's, from the
    // tags).
    void cue(const std::string& source, float volume, float pan, double seconds, double knownLength = 0.0);
    bool cued() const { return cued_; }
    // A local file whose stream has not opened it yet (on the stream's own
    // thread): it has neither a length nor a position, and has not failed.
    bool opening() const;
    void play();              // starts or resumes; a playing stream is left alone
    void pause();             // fades out over 300 ms, then the channel pauses
    bool isPlaying() const;   // false during the fade of a pause
    bool isPaused() const;    // paused, or fading out to a pause
    // Whether the stream changes by itself: playing, fading out to a pause,
    // waiting for data (an address connecting or refilling), or a local file
    // still opening (its length, position or failure to come). A paused,
    // stopped, ended or failed stream stays as it is until it is told.
    bool isRunning() const;
    double position() const;  // seconds
    void setPosition(double seconds);
    double length() const;        // seconds
    void setVolume(float value);  // 0 .. 1
    void setPan(float value);     // -1 .. 1
    // The ReplayGain mode of the stream: its factor (from `replayGain`) is
    // given to the library stream now, and by open() and openQueued()
    // before anything of it is mixed.
    void setReplayGainMode(QMReplayGainMode mode);
    // Registers the one-time end sync with `callback`; the library's sync
    // handle (0 when it failed), which the callback receives as its first
    // argument.
    HSYNC setEndSync(SYNCPROC* callback);
    // The artist, then the album, in turn.
    std::string nextInfoText();
    // Eight band levels of what plays now; also stored in spectrumBands.
    QMSpectrumBands getSpectrumBands();
    // Why this stream does not play: None while it plays or may still start
    // (a URL connecting). For a source that gave no library stream, why its
    // creation failed, as open() recorded it; else the library's answer for
    // the live handle.
    QMStreamFailure failure() const;
    // An internet stream that dropped after it played and is being
    // connected again (HALYARD_ChannelIsReconnecting); its failure is None
    // meanwhile, and tells why once the attempts give up.
    bool reconnecting() const;
    bool isAddress() const { return address_; }
    // Once the library has the texts an address's source carries itself
    // (HALYARD_ChannelGetTags: an MP3's ID3v2 tag, a container's metadata),
    // those it gives replace title, artist and album: true, that one time.
    bool takeSourceTexts();
    // An internet radio station's song now playing (HALYARD_ChannelGetTags'
    // song_title and song_artist): true when it differs from the one taken
    // before, now in songTitle and songArtist.
    bool takeSongTitle();
    // What the player area, the command line and MPRIS show: the song now
    // playing when there is one, else the stream's title and artist.
    const std::string& shownTitle() const { return songTitle.empty() ? title : songTitle; }
    const std::string& shownArtist() const { return songTitle.empty() ? artist : songArtist; }

    // Slide sync of a pause: pauses the channel it is given.
    static void pauseAtSlideEnd(HSYNC sync, DWORD channel, DWORD data, void* user);

    HSTREAM handle = 0;
    std::string title = "(unknown)";
    std::string artist = "(unknown)";
    std::string album = "(unknown)";
    std::string songTitle;
    std::string songArtist;
    std::int32_t infoToggle = 1;
    QMReplayGain replayGain;  // the entry's, set before open()
    QMSpectrumBands spectrumBands{};

private:
    // Frees the stream it has and creates the one for `source`.
    void create(const std::string& source);
    // Frees the stream it has, and forgets why an earlier one failed.
    void release();
    // Gives the library stream the factor of `replayGain` in the mode; a
    // new stream at 1 is left alone.
    void applyReplayGain();

    QMReplayGainMode replayGainMode_ = QMReplayGainMode::Off;
    float appliedGain_ = 1.0f;  // the factor the library stream has
    QMStreamFailure openFailure_ = QMStreamFailure::None;  // when handle is 0
    bool address_ = false;  // the stream plays an internet address
    bool sourceTextsTaken_ = false;
    bool cued_ = false;  // made by cue() and not played since
    bool localFile_ = false;  // the source was a local file
};
