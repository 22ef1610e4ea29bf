#include "core/QMStream.h"

#include "core/QMSource.h"
#include "spectrum/spectrum_bands.h"

namespace {

// `address`: the stream plays an internet address, whose answer holding no
// audio is the server's doing, not a file's.
QMStreamFailure failureFromLibrary(DWORD failure, bool address) {
    switch (failure) {
        case HALYARD_FAILURE_NONE:
            return QMStreamFailure::None;
        case HALYARD_FAILURE_FILE_OPEN:
            return QMStreamFailure::CannotOpen;
        case HALYARD_FAILURE_NOT_AUDIO:
            return address ? QMStreamFailure::NoAudioFromServer : QMStreamFailure::NotAudio;
        case HALYARD_FAILURE_REFUSED:
            return QMStreamFailure::Refused;
        case HALYARD_FAILURE_NOT_FOUND:
            return QMStreamFailure::NotFound;
        case HALYARD_FAILURE_HTTP_ERROR:
            return QMStreamFailure::ServerError;
        case HALYARD_FAILURE_TIMED_OUT:
            return QMStreamFailure::TimedOut;
        case HALYARD_FAILURE_PROTOCOL:
            return QMStreamFailure::ProtocolRefused;
        case HALYARD_FAILURE_NO_DECODER:
            return QMStreamFailure::NoDecoder;
        case HALYARD_FAILURE_UNTRUSTED:
            return QMStreamFailure::Untrusted;
        case HALYARD_FAILURE_REDIRECT_LOOP:
            return QMStreamFailure::RedirectLoop;
        case HALYARD_FAILURE_STALLED:
            return QMStreamFailure::Stalled;
        default:
            return QMStreamFailure::CannotOpen;  // a reason this build does not know
    }
}

// The library's creation function for a local file, by the extension after
// the last "." (compared exactly: "FLAC" is not "flac").
using CreateFileFn = HSTREAM(BOOL, const void*, QWORD, QWORD, DWORD);

CreateFileFn* creatorForExtension(const std::string& extension) {
    if (extension == "flac") return &BASS_FLAC_StreamCreateFile;
    if (extension == "ape") return &BASS_APE_StreamCreateFile;
    if (extension == "opus") return &BASS_OPUS_StreamCreateFile;
    if (extension == "wv") return &BASS_WV_StreamCreateFile;
    return &BASS_StreamCreateFile;
}

// The library stream for `source`, or 0 with *failure set to why.
HSTREAM createStream(const std::string& source, QMStreamFailure* failure) {
    HSTREAM handle = 0;
    const bool address = isInternetStreamAddress(source);
    if (address) {
        handle = BASS_StreamCreateURL(source.c_str(), 0, 0, nullptr, nullptr);
    } else if (isUnplayableAddress(source)) {
        // Not handed to the library at all: it would take it for a path.
        *failure = QMStreamFailure::UnplayableAddress;
        return 0;
    } else {
        const std::size_t dot = source.rfind('.');
        if (dot == std::string::npos) {
            // No creation function to ask: a name without an extension is
            // not opened at all.
            *failure = QMStreamFailure::CannotOpen;
            return 0;
        }
        // Opened on the channel's own thread: a file on a stalled mount or a
        // disk that spins up never holds the caller. One that turns out not
        // to play fails later, as an address does (HALYARD_SYNC_FAILURE).
        CreateFileFn* create = creatorForExtension(source.substr(dot + 1));
        handle = create(0, source.c_str(), 0, 0, BASS_ASYNCFILE | HALYARD_STREAM_OPEN_LATER);
    }
    if (handle == 0) *failure = failureFromLibrary(HALYARD_ChannelGetFailure(0), address);
    return handle;
}

// Seconds from a byte value; the library answers a negative number when it
// cannot tell (a stream of unknown length, a channel that failed to open),
// which the player shows as 0.
double secondsOrZero(HSTREAM handle, QWORD bytes) {
    const double seconds = BASS_ChannelBytes2Seconds(handle, bytes);
    return seconds > 0.0 ? seconds : 0.0;
}

}  // namespace

QMStream::~QMStream() {
    if (handle != 0) BASS_StreamFree(handle);
}

void QMStream::open(const std::string& source) {
    create(source);
    play();
    infoToggle = 1;
}

void QMStream::open(const std::string& source, float volume, float pan) {
    create(source);
    if (handle != 0) {
        setVolume(volume);
        setPan(pan);
    }
    play();
    infoToggle = 1;
}

void QMStream::create(const std::string& source) {
    release();
    address_ = isInternetStreamAddress(source);
    handle = createStream(source, &openFailure_);
    localFile_ = !isInternetStreamAddress(source);
    applyReplayGain();
}

void QMStream::release() {
    if (handle != 0) {
        BASS_StreamFree(handle);
        handle = 0;
    }
    appliedGain_ = 1.0f;
    openFailure_ = QMStreamFailure::None;
}

bool QMStream::openQueued(const std::string& source, HSTREAM after) {
    release();
    infoToggle = 1;
    const std::size_t dot = source.rfind('.');
    address_ = false;
    if (isInternetStreamAddress(source) || dot == std::string::npos) return false;
    if (isUnplayableAddress(source)) {
        openFailure_ = QMStreamFailure::UnplayableAddress;
        return false;
    }
    CreateFileFn* creator = creatorForExtension(source.substr(dot + 1));
    localFile_ = true;
    handle = creator(0, source.c_str(), 0, 0, BASS_ASYNCFILE | HALYARD_STREAM_OPEN_LATER);
    if (handle == 0) {
        openFailure_ = failureFromLibrary(HALYARD_ChannelGetFailure(0), false);
        return false;
    }
    applyReplayGain();  // before the join: the follower may start at once
    return HALYARD_ChannelQueueNext(after, handle) != 0;
}

void QMStream::cue(const std::string& source, float volume, float pan, double seconds, double knownLength) {
    create(source);
    infoToggle = 1;
    cued_ = true;
    if (handle == 0) return;
    setVolume(volume);
    setPan(pan);
    // A position the file does not reach (it was replaced since) is its
    // start. The file is still opening: the library lands a position past
    // its end on its start once it knows the end; a length already known
    // (from the tags) says so at once.
    if (seconds > 0.0 && (knownLength <= 0.0 || seconds < knownLength)) setPosition(seconds);
}

bool QMStream::opening() const {
    return localFile_ && handle != 0 && length() <= 0.0 && position() <= 0.0 && failure() == QMStreamFailure::None;
}

void QMStream::play() {
    cued_ = false;
    if (BASS_ChannelIsActive(handle) != BASS_ACTIVE_PLAYING) BASS_ChannelPlay(handle, 0);
}

void QMStream::pause() {
    if (BASS_ChannelIsActive(handle) != BASS_ACTIVE_PLAYING) return;
    BASS_ChannelSlideAttribute(handle, BASS_ATTRIB_VOL, 0.0f, 300);
    BASS_ChannelSetSync(handle, BASS_SYNC_SLIDE, 0, &QMStream::pauseAtSlideEnd, nullptr);
}

bool QMStream::isPlaying() const {
    return BASS_ChannelIsActive(handle) == BASS_ACTIVE_PLAYING &&
           !BASS_ChannelIsSliding(handle, BASS_ATTRIB_VOL);
}

bool QMStream::isPaused() const {
    const DWORD active = BASS_ChannelIsActive(handle);
    return active == BASS_ACTIVE_PAUSED ||
           (active == BASS_ACTIVE_PLAYING && BASS_ChannelIsSliding(handle, BASS_ATTRIB_VOL));
}

bool QMStream::isRunning() const {
    if (handle == 0) return false;
    const DWORD active = BASS_ChannelIsActive(handle);
    return active == BASS_ACTIVE_PLAYING || active == BASS_ACTIVE_STALLED || opening();
}

double QMStream::position() const {
    return secondsOrZero(handle, BASS_ChannelGetPosition(handle, BASS_POS_BYTE));
}

void QMStream::setPosition(double seconds) {
    if (!(seconds >= 0.0)) seconds = 0.0;  // negative or NaN from a caller
    const QWORD bytes = BASS_ChannelSeconds2Bytes(handle, seconds);
    BASS_ChannelSetPosition(handle, bytes, BASS_POS_BYTE);
}

double QMStream::length() const {
    return secondsOrZero(handle, BASS_ChannelGetLength(handle, BASS_POS_BYTE));
}

void QMStream::setVolume(float value) {
    BASS_ChannelSetAttribute(handle, BASS_ATTRIB_VOL, value);
}

void QMStream::setPan(float value) {
    BASS_ChannelSetAttribute(handle, BASS_ATTRIB_PAN, value);
}

void QMStream::setReplayGainMode(QMReplayGainMode mode) {
    replayGainMode_ = mode;
    applyReplayGain();
}

void QMStream::applyReplayGain() {
    const float factor = replayGainFactor(replayGain, replayGainMode_);
    if (handle == 0 || factor == appliedGain_) return;
    if (BASS_ChannelSetAttribute(handle, HALYARD_ATTRIB_REPLAYGAIN, factor)) appliedGain_ = factor;
}

HSYNC QMStream::setEndSync(SYNCPROC* callback) {
    return BASS_ChannelSetSync(handle, BASS_SYNC_END | BASS_SYNC_ONETIME, 0, callback, nullptr);
}

bool QMStream::reconnecting() const {
    return handle != 0 && address_ && HALYARD_ChannelIsReconnecting(handle) != 0;
}

QMStreamFailure QMStream::failure() const {
    if (handle == 0) return openFailure_;
    return failureFromLibrary(HALYARD_ChannelGetFailure(handle), address_);
}

bool QMStream::takeSourceTexts() {
    if (sourceTextsTaken_ || handle == 0) return false;
    HALYARD_TAGS tags;
    if (!HALYARD_ChannelGetTags(handle, &tags)) return false;
    sourceTextsTaken_ = true;
    if (tags.title[0] != '\0') title = tags.title;
    if (tags.artist[0] != '\0') artist = tags.artist;
    if (tags.album[0] != '\0') album = tags.album;
    return true;
}

bool QMStream::takeSongTitle() {
    if (handle == 0) return false;
    HALYARD_TAGS tags;
    if (!HALYARD_ChannelGetTags(handle, &tags) || tags.song_title[0] == '\0') return false;
    if (songTitle == tags.song_title && songArtist == tags.song_artist) return false;
    songTitle = tags.song_title;
    songArtist = tags.song_artist;
    return true;
}

std::string QMStream::nextInfoText() {
    if (infoToggle == 1) {
        infoToggle = 2;
        return shownArtist();
    }
    infoToggle = 1;
    return album;
}

// Callback thread: the fade of a pause has ended; the channel stops where it
// is, at volume 0 (play sets the volume again before it resumes).
void QMStream::pauseAtSlideEnd(HSYNC, DWORD channel, DWORD, void*) {
    BASS_ChannelPause(channel);
}

QMSpectrumBands QMStream::getSpectrumBands() {
    if (BASS_ChannelIsActive(handle) != BASS_ACTIVE_PLAYING) {
        spectrumBands.fill(1);
        return spectrumBands;
    }
    // Zeros first: a failed request leaves silence (level 2), not garbage.
    float magnitudes[512] = {};
    BASS_ChannelGetData(handle, magnitudes, BASS_DATA_FFT1024);
    spectrumBands = reduceSpectrum(magnitudes);
    return spectrumBands;
}
