// The audio library's calls and constants, as the playback classes use them.
//
// The library is thread-safe: calls come from the main thread and from sync
// callbacks. Sync callbacks run on the library's own callback thread, one at a
// time and in order; a channel may be freed from inside one of its own
// callbacks, and once BASS_StreamFree has returned (outside a callback) no
// callback of that channel starts. Handles are 32-bit; a stream handle is
// also its channel handle; 0 means failure.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

using BOOL = int;
using DWORD = std::uint32_t;
using QWORD = std::uint64_t;
using HSTREAM = DWORD;
using HCHANNEL = DWORD;
using HSYNC = DWORD;

using SYNCPROC = void(HSYNC handle, DWORD channel, DWORD data, void* user);
using DOWNLOADPROC = void(const void* buffer, DWORD length, void* user);

// Channel states (BASS_ChannelIsActive).
constexpr DWORD BASS_ACTIVE_STOPPED = 0;
constexpr DWORD BASS_ACTIVE_PLAYING = 1;
constexpr DWORD BASS_ACTIVE_STALLED = 2;
constexpr DWORD BASS_ACTIVE_PAUSED = 3;

// Attributes.
constexpr DWORD BASS_ATTRIB_VOL = 2;
constexpr DWORD BASS_ATTRIB_PAN = 3;
// Our own attribute: a linear gain (ReplayGain's, worked out by the caller)
// applied to the channel's samples in floating point before its volume and
// pan, from 0 to HALYARD_REPLAYGAIN_MAX (+24 dB); 1 (the default) leaves the
// samples untouched. It does not slide, and holds across seeks and joins.
constexpr DWORD HALYARD_ATTRIB_REPLAYGAIN = 0x1000;
constexpr float HALYARD_REPLAYGAIN_MAX = 15.848932f;

// Sync types.
constexpr DWORD BASS_SYNC_END = 2;
constexpr DWORD BASS_SYNC_SLIDE = 5;
constexpr DWORD BASS_SYNC_ONETIME = 0x80000000u;
// An end sync set on a channel whose end has been heard already (a track
// shorter than the way from its creation to the call) fires at once, one
// time, whatever its flags; else it fires when the end is heard.

// Our own sync type, beside the library's: fires once, when the channel
// fails (a URL channel that cannot play); `data` is its HALYARD_FAILURE_*
// value. Set on a channel that has failed already, it fires at once.
constexpr DWORD HALYARD_SYNC_FAILURE = 0x1000;
// Our own sync type: fires once, when the position heard while the channel
// plays reaches `param` bytes before its length (at once when it is past that
// already); the sync is then removed, whatever its flags. A channel of
// unknown length never fires it. Set again after a seek to fire again.
constexpr DWORD HALYARD_SYNC_NEAR_END = 0x1001;
// Our own sync type: fires each time an internet radio stream's song changes
// (a new StreamTitle in its ICY metadata), as soon as it has been read;
// HALYARD_ChannelGetTags then gives the new song_title and song_artist. With
// BASS_SYNC_ONETIME, once.
constexpr DWORD HALYARD_SYNC_TITLE = 0x1002;
// Our own sync type: fires when an internet stream that had played drops
// (the connection closed or broke, or the server stopped sending) and the
// channel starts to reconnect, with `data` 1, and when a new connection
// gives sound again, with `data` 0. A stream whose attempts give up fails
// (HALYARD_SYNC_FAILURE) instead of the second call. With BASS_SYNC_ONETIME,
// once.
constexpr DWORD HALYARD_SYNC_RECONNECT = 0x1003;

// Position modes.
constexpr DWORD BASS_POS_BYTE = 0;

// Stream creation flags.
constexpr DWORD BASS_ASYNCFILE = 0x40000000u;
// Our own flag, beside the library's: the file is opened and its first frames
// decoded on the channel's own thread, so the creation returns at once without
// reading it. A file that turns out not to play makes the channel fail as a
// URL channel does (stopped, HALYARD_ChannelGetFailure tells why,
// HALYARD_SYNC_FAILURE fires); its length is unknown until it has opened.
constexpr DWORD HALYARD_STREAM_OPEN_LATER = 0x01000000u;

// BASS_ChannelGetData: 512 magnitudes of a 1024-frame FFT.
constexpr DWORD BASS_DATA_FFT1024 = 0x80000002u;

// Error codes (BASS_ErrorGetCode), for diagnostics and tests.
constexpr int BASS_OK = 0;
constexpr int BASS_ERROR_MEM = 1;
constexpr int BASS_ERROR_FILEOPEN = 2;
constexpr int BASS_ERROR_DRIVER = 3;
constexpr int BASS_ERROR_HANDLE = 5;
constexpr int BASS_ERROR_FORMAT = 6;
constexpr int BASS_ERROR_POSITION = 7;
constexpr int BASS_ERROR_INIT = 8;
constexpr int BASS_ERROR_ALREADY = 14;
constexpr int BASS_ERROR_ILLPARAM = 20;
constexpr int BASS_ERROR_NOTAVAIL = 37;
constexpr int BASS_ERROR_PROTOCOL = 48;
constexpr int BASS_ERROR_UNKNOWN = -1;

// Set-up. device -1 opens the default output, chosen by the environment
// variable HALYARD_AUDIO_OUTPUT ("pulse", "alsa", "null", "null-untimed",
// "wav:PATH"); unset, PulseAudio is tried, then ALSA, then null.
BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* win, const void* dsguid);
// Frees every channel and closes the output (a WAV sink is finalised).
BOOL BASS_Free();
int BASS_ErrorGetCode();
// Our own calls, beside the library's: the output BASS_Init opened ("pulse",
// "alsa", "null", "null-untimed" or "wav"; "" while none is open), and why
// the last BASS_Init on the calling thread opened none, for people (an
// unknown HALYARD_AUDIO_OUTPUT, a WAV file that cannot be written, no
// PulseAudio server; "" when it opened one).
const char* HALYARD_OutputName();
const char* HALYARD_OutputError();
// Process-wide settings, read by the channels created afterwards. Our own
// option: HALYARD_CONFIG_RECONNECT, how long an internet stream that dropped
// after it played tries to connect again, in milliseconds from the drop
// (attempts 0.5, 1, 2 and 4 s apart, then every 8 s); 0: never, the drop
// ends the stream (a stall fails it with HALYARD_FAILURE_STALLED). 120000
// until it is set. BASS_SetConfig: FALSE with BASS_ERROR_ILLPARAM for an
// option it does not know; BASS_GetConfig: the value, or (DWORD)-1.
constexpr DWORD HALYARD_CONFIG_RECONNECT = 0x10000;
BOOL BASS_SetConfig(DWORD option, DWORD value);
DWORD BASS_GetConfig(DWORD option);

// Our own call: whether the certificates of https servers are verified (TRUE
// until it is called; process-wide, for the URL streams created afterwards).
// Verified, a server's certificate chain must lead to a certificate of the
// trust store (the PEM file named by SSL_CERT_FILE when that is set, else the
// system's, /etc/ssl/certs/ca-certificates.crt) and name the address's host,
// also through a proxy's tunnel; a stream whose server's certificate does not
// fails with HALYARD_FAILURE_UNTRUSTED. Off, any certificate is taken (and a
// man in the middle goes unnoticed).
void HALYARD_SetCertificateVerification(BOOL verify);

// TRUE when BASS_Init opened the PulseAudio output without a server (no
// output named, neither PulseAudio nor ALSA answered): it keeps time without
// sound until a server starts, and plays through that one from then on.
BOOL HALYARD_OutputAwaitsServer();

// Streams. Files are opened as regular files only; addresses over http and
// https only. BASS_StreamCreateURL returns at once and connects on the
// channel's own thread.
HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags);
HSTREAM BASS_FLAC_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags);
HSTREAM BASS_APE_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags);
HSTREAM BASS_WV_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags);
HSTREAM BASS_OPUS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags);
HSTREAM BASS_StreamCreateURL(const char* url, DWORD offset, DWORD flags, DOWNLOADPROC* proc, void* user);
BOOL BASS_StreamFree(HSTREAM handle);

// Channels.
BOOL BASS_ChannelPlay(DWORD handle, BOOL restart);
BOOL BASS_ChannelPause(DWORD handle);
DWORD BASS_ChannelIsActive(DWORD handle);
BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value);
BOOL BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float* value);
BOOL BASS_ChannelSlideAttribute(DWORD handle, DWORD attrib, float value, DWORD time);
BOOL BASS_ChannelIsSliding(DWORD handle, DWORD attrib);
HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC* proc, void* user);
BOOL BASS_ChannelRemoveSync(DWORD handle, HSYNC sync);

// Positions in bytes of the channel's data: 32-bit float, stereo, at the
// rate given to BASS_Init (8 bytes a frame). Failure: (QWORD)-1.
QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode);
QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode);
// A negative result means the channel is not valid or the byte value is
// (QWORD)-1.
double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos);
QWORD BASS_ChannelSeconds2Bytes(DWORD handle, double pos);
BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode);

// Our own call, beside the library's: `next` (a stream that has not played)
// starts playing when `current` ends, at the output frame after the last one
// of `current`, in the same output block, as if one stream went on. The end
// sync of `current` fires when its last frame has been heard, which is when
// the first frame of `next` is heard; `next` plays from its start with its own
// volume, pan and syncs. FALSE with BASS_ERROR_ALREADY when the end of
// `current` has already been mixed (too late to join), BASS_ERROR_HANDLE for
// an unknown handle, BASS_ERROR_ILLPARAM when `next` is `current` or has been
// played. A second call replaces the stream queued before.
//
// `next` 0 cancels: a queued stream whose start had already been mixed, but
// not yet heard, is taken back (stopped at its start, nothing of it heard).
// FALSE with BASS_ERROR_ALREADY when its start has been heard already (the
// hand-off is done; `next` plays on). A pause, a seek or a free of `current`
// cancels in the same way; so does freeing `next`. Once the hand-off has been
// heard, BASS_ChannelPlay(current, FALSE) fails with BASS_ERROR_ALREADY
// instead of playing it again beside `next`; a restart or a seek of `current`
// does play it again (stopping `next` is then the caller's).
BOOL HALYARD_ChannelQueueNext(DWORD current, DWORD next);

// Data. With BASS_DATA_FFT1024: fills 512 floats; returns the number of
// bytes written (2048), or (DWORD)-1 on failure.
DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length);

// Why a channel cannot play, or stopped before its end. Our own call, beside the library's.
// clang-format off
constexpr DWORD HALYARD_FAILURE_NONE = 0;        // plays, or may still start
constexpr DWORD HALYARD_FAILURE_FILE_OPEN = 1;   // the file cannot be opened (missing, not a regular file, no permission)
constexpr DWORD HALYARD_FAILURE_NOT_AUDIO = 2;   // the file or the server's answer holds no audio we can decode
constexpr DWORD HALYARD_FAILURE_REFUSED = 3;     // the server could not be reached or refused the connection
constexpr DWORD HALYARD_FAILURE_NOT_FOUND = 4;   // HTTP 404 or 410
constexpr DWORD HALYARD_FAILURE_HTTP_ERROR = 5;  // another HTTP error status
constexpr DWORD HALYARD_FAILURE_TIMED_OUT = 6;   // no answer, or no audio, within the budget
constexpr DWORD HALYARD_FAILURE_PROTOCOL = 7;    // a redirect or an address outside http and https
constexpr DWORD HALYARD_FAILURE_NO_DECODER = 8;  // the decoding module (FFmpeg) cannot be loaded
constexpr DWORD HALYARD_FAILURE_UNTRUSTED = 9;   // the https server's certificate does not verify
constexpr DWORD HALYARD_FAILURE_REDIRECT_LOOP = 10;  // more redirects than a request follows (a loop)
constexpr DWORD HALYARD_FAILURE_STALLED = 11;    // the server sent audio, then stopped sending (and did not come back)
// clang-format on
// The failure of a live channel; for handle 0, the failure of the last stream creation that
// failed on the calling thread (BASS_ErrorGetCode's thread rule).
//
// A URL channel connects on its own thread: it answers NONE while it connects (and while it
// reconnects after a drop: HALYARD_ChannelIsReconnecting), and once it has failed it reports
// BASS_ACTIVE_STOPPED at once and keeps its failure until it is freed;
// it never fires its end sync. A creation the library refuses for a reason that is not the
// source's (not initialised, bad arguments) counts as FILE_OPEN for a file and REFUSED for an
// address. An unknown handle answers NONE (error BASS_ERROR_HANDLE).
DWORD HALYARD_ChannelGetFailure(DWORD handle);
// Our own call: TRUE while an internet stream that dropped after it played
// tries to connect again (it reports BASS_ACTIVE_STALLED meanwhile; its
// position holds, and goes on from there with the new connection's sound).
// When the attempts give up it fails: the last attempt's reason, or
// HALYARD_FAILURE_STALLED when the drop was a server that stopped sending.
// FALSE otherwise, and for an unknown handle (error BASS_ERROR_HANDLE).
BOOL HALYARD_ChannelIsReconnecting(DWORD handle);

// The texts a channel's source carries itself, as FFmpeg read them when the
// channel connected to its address: an MP3's ID3v2 tag, a container's
// metadata (Ogg's comments, ...); for an internet radio station (ICY), its
// name (icy-name) as the album unless the source names one, its genre and
// home page, and the song now playing (StreamTitle, "Artist - Title" split
// at its first " - ", the whole text as the title when it has none) in
// song_title and song_artist, which change with each new song
// (HALYARD_SYNC_TITLE); the others do not change once given.
// UTF-8 (ICY texts that are not valid UTF-8 are read as Latin-1), each at
// most HALYARD_TAG_MAX_BYTES bytes (cut at a character), "" where the source
// has none.
constexpr DWORD HALYARD_TAG_MAX_BYTES = 1024;
struct HALYARD_TAGS {
    char title[HALYARD_TAG_MAX_BYTES + 1];
    char artist[HALYARD_TAG_MAX_BYTES + 1];
    char album[HALYARD_TAG_MAX_BYTES + 1];
    char genre[HALYARD_TAG_MAX_BYTES + 1];
    char url[HALYARD_TAG_MAX_BYTES + 1];
    char song_title[HALYARD_TAG_MAX_BYTES + 1];
    char song_artist[HALYARD_TAG_MAX_BYTES + 1];
};
// Our own call, beside the library's: TRUE with `tags` filled once the
// channel's address has connected and its source gave any of them;
// FALSE with BASS_ERROR_NOTAVAIL before that, for a source without them and
// for a file (its tags are TagLib's to read), BASS_ERROR_HANDLE for an
// unknown handle, BASS_ERROR_ILLPARAM without `tags`. Called from any
// thread.
BOOL HALYARD_ChannelGetTags(DWORD handle, HALYARD_TAGS* tags);

// Our own call: the answer of one http or https address read into memory
// (a station's list of entries that the address serves), reached as a URL
// stream's address is: the same proxy, the same verification of https
// certificates (HALYARD_SetCertificateVerification), schemes in any case,
// redirects only to http and https. One GET, on the calling thread, which
// it blocks until the body is read, the timeout passes or `cancel` is set
// (never on the main thread: it waits on the network). The connection is
// closed before it returns; a body not wanted is not read at all.
// No BASS_Init is needed.
struct HALYARD_FETCH {
    // In. How much of the body is read (one byte more, and it is too long).
    DWORD maxBytes = 1024 * 1024;
    // How long the whole fetch may take: connecting, the headers, the body.
    DWORD timeoutMs = 10000;
    // Set by another thread to end the fetch at once (may be null).
    const std::atomic<bool>* cancel = nullptr;
    // Called on the calling thread once the headers are in, with the
    // Content-Type (lower case, without parameters) and the address that
    // answered (after redirects): TRUE to read the body. Null: never read.
    BOOL (*wantsBody)(const char* contentType, const char* location, void* user) = nullptr;
    void* user = nullptr;

    // Out. HALYARD_FAILURE_* (NONE when the server answered with a success;
    // TIMED_OUT past the timeout, REFUSED when cancelled).
    DWORD failure = HALYARD_FAILURE_NONE;
    std::string contentType;
    std::string location;
    // The body when it was wanted: at most maxBytes + 1 bytes.
    std::string body;
    BOOL bodyRead = 0;  // read to its end, or to one byte past maxBytes
    BOOL tooLong = 0;   // it holds more than maxBytes
};
// TRUE when the server answered with a success (its body in `fetch` when
// wanted). FALSE with BASS_ERROR_ILLPARAM without `url` or `fetch`,
// BASS_ERROR_NOTAVAIL (and HALYARD_FAILURE_NO_DECODER) when the FFmpeg
// module cannot be loaded, BASS_ERROR_PROTOCOL (HALYARD_FAILURE_PROTOCOL)
// for an address other than http(s) or a proxy of a kind that cannot be
// used, BASS_ERROR_FILEOPEN for every other failure, which `fetch->failure`
// names.
BOOL HALYARD_FetchAddress(const char* url, HALYARD_FETCH* fetch);
