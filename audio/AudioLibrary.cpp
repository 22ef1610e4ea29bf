// The calls of audio_api/audio_library.h over the Engine.
//
// g_engine is swapped only by BASS_Init and BASS_Free (under g_lifecycle);
// every other call takes a counted reference under g_engineMutex for its
// duration, so a call racing BASS_Free works on a live engine and fails
// cleanly afterwards. Errors, and the failure of the last stream creation
// that failed, are kept per thread.
#include "audio_api/audio_library.h"

#include "audio/Engine.h"
#include "audio/output/OutputModule.h"
#include "modules/FfmpegModule.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

using halyard::audio::Channel;
using halyard::audio::Engine;

namespace {

// Taken first and held through the whole of BASS_Init and BASS_Free, opening and shutdown
// included. g_engineMutex is taken inside it, and just long enough to copy or swap the pointer;
// taking the two the other way round could deadlock.
std::mutex g_lifecycle;
std::mutex g_engineMutex;
std::shared_ptr<Engine> g_engine;
thread_local int t_error = BASS_OK;
// A successful creation leaves this as it was, so it means something only right after a creation
// that returned 0 on the same thread.
thread_local DWORD t_creationFailure = HALYARD_FAILURE_NONE;
// HALYARD_OutputError hands out a pointer into this string, so that pointer holds until the same
// thread calls BASS_Init again or ends.
thread_local std::string t_outputError;

// All bits set: the failure value of the calls that return a position or length, where 0 is a
// valid answer.
constexpr QWORD kBadPosition = static_cast<QWORD>(-1);
// The library's callers count in bytes, the channel in frames. Dividing rounds down to a whole
// frame: byte 80004 is frame 10000, which goes back out as byte 80000.
constexpr DWORD kBytesPerFrame = 8;

// The 0 serves as false for a BOOL and as "no handle" for an HSTREAM or HSYNC, so one helper ends
// all these calls.
BOOL fail(int code) {
    t_error = code;
    return 0;
}

// Returns a copy, which keeps the Engine alive even if BASS_Free resets g_engine a moment later.
// Keep it in a local for the whole call, and do not read g_engine directly.
std::shared_ptr<Engine> engine() {
    std::lock_guard<std::mutex> lock(g_engineMutex);
    return g_engine;
}

// Looks the channel up; sets the error and returns nullptr when it fails.
std::shared_ptr<Channel> channelOf(const std::shared_ptr<Engine>& e, DWORD handle) {
    if (!e) {
        t_error = BASS_ERROR_INIT;
        return nullptr;
    }
    // A channel that was found leaves t_error alone, so the caller has to set BASS_OK or its own
    // code. A non-null result also proves that `e` is not null, which is why callers test just the
    // channel before using both.
    auto c = e->find(handle);
    if (!c) t_error = BASS_ERROR_HANDLE;
    return c;
}

HSTREAM failCreation(int code, DWORD failure) {
    t_creationFailure = failure;
    return fail(code);
}

HSTREAM createFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags) {
    auto e = engine();
    if (!e) return failCreation(BASS_ERROR_INIT, HALYARD_FAILURE_FILE_OPEN);
    // Memory streams and windows into a file are not offered.
    if (mem || file == nullptr || offset != 0 || length != 0)
        return failCreation(BASS_ERROR_ILLPARAM, HALYARD_FAILURE_FILE_OPEN);
    int error = BASS_ERROR_UNKNOWN;
    // The handle alone decides success; `error` is read when it is 0. BASS_ERROR_FORMAT then
    // becomes NOT_AUDIO, BASS_ERROR_NOTAVAIL becomes NO_DECODER, and any other code, the preset
    // UNKNOWN included, becomes FILE_OPEN.
    HSTREAM h = e->createFile(static_cast<const char*>(file), (flags & HALYARD_STREAM_OPEN_LATER) != 0, &error);
    if (h == 0)
        return failCreation(error, error == BASS_ERROR_FORMAT     ? HALYARD_FAILURE_NOT_AUDIO
                                   : error == BASS_ERROR_NOTAVAIL ? HALYARD_FAILURE_NO_DECODER
                                                                  : HALYARD_FAILURE_FILE_OPEN);
    t_error = BASS_OK;
    return h;
}

BOOL result(int code) {
    t_error = code;
    return code == BASS_OK ? 1 : 0;
}

}  // namespace

BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* win, const void* dsguid) {
    (void)flags;
    (void)win;
    (void)dsguid;
    // From a callback: BASS_Free may be waiting for this very thread under
    // the lifecycle lock.
    if (halyard::audio::SyncDispatcher::onAnyDispatchThread()) return fail(BASS_ERROR_ALREADY);
    // Held until the return, so that two threads cannot both find no engine and each open an
    // output.
    std::lock_guard<std::mutex> lifecycle(g_lifecycle);
    t_outputError.clear();
    if (engine()) return fail(BASS_ERROR_ALREADY);
    if (device != -1 && device != 1) return fail(BASS_ERROR_ILLPARAM);
    // 0 asks for the default rate and is replaced before the range check, which would refuse it.
    if (freq == 0) freq = 44100;
    if (freq < 8000 || freq > 384000) return fail(BASS_ERROR_ILLPARAM);
    // The engine stays in this local until it has opened. A failed open is therefore never seen by
    // another call, and the engine goes away with the return.
    auto e = std::make_shared<Engine>(static_cast<int>(freq));
    int error = BASS_ERROR_UNKNOWN;
    if (!e->open(&error, &t_outputError)) {
        // A named PulseAudio or ALSA output that could not even be made:
        // the module that holds them says why.
        const std::string moduleError = halyard::audio::OutputModule::error();
        // The module's text, when there is one, replaces what open() wrote.
        if (!moduleError.empty()) t_outputError = moduleError;
        return fail(error);
    }
    {
        std::lock_guard<std::mutex> lock(g_engineMutex);
        g_engine = std::move(e);
    }
    t_error = BASS_OK;
    return 1;
}

BOOL BASS_Free() {
    // The callback thread cannot wait for itself to finish, and must not
    // wait for the lifecycle lock: a BASS_Free on another thread holds it
    // while it waits for this thread.
    if (halyard::audio::SyncDispatcher::onAnyDispatchThread()) return fail(BASS_ERROR_UNKNOWN);
    std::lock_guard<std::mutex> lifecycle(g_lifecycle);
    // This copy keeps the engine alive for shutdown() once g_engine has let go of it.
    std::shared_ptr<Engine> e = engine();
    if (!e) return fail(BASS_ERROR_INIT);
    {
        // Withdrawn before the shutdown, so that calls starting from here on fail with
        // BASS_ERROR_INIT. The lock is released again before shutdown(): a callback still running
        // may call the library and needs g_engineMutex to finish, while shutdown waits for it.
        std::lock_guard<std::mutex> lock(g_engineMutex);
        g_engine.reset();
    }
    e->shutdown();
    t_error = BASS_OK;
    return 1;
}

// Reading the code does not reset it; it stands until a later call on this thread sets another.
int BASS_ErrorGetCode() { return t_error; }

const char* HALYARD_OutputName() {
    auto e = engine();
    return e ? e->outputName() : "";
}

// The text belongs to the thread that called BASS_Init; another thread reads its own string, which
// is empty unless its own BASS_Init failed with a text.
const char* HALYARD_OutputError() { return t_outputError.c_str(); }

void HALYARD_SetCertificateVerification(BOOL verify) { Engine::setVerifyCertificates(verify != 0); }

// The time is kept by the Engine class and not by an instance, so it can be set before BASS_Init
// and outlasts BASS_Free.
BOOL BASS_SetConfig(DWORD option, DWORD value) {
    if (option != HALYARD_CONFIG_RECONNECT) return fail(BASS_ERROR_ILLPARAM);
    Engine::setReconnectTime(value);
    t_error = BASS_OK;
    return 1;
}

// The failure value is the DWORD with all bits set, since 0 is a valid time (never connect again).
DWORD BASS_GetConfig(DWORD option) {
    if (option != HALYARD_CONFIG_RECONNECT) {
        t_error = BASS_ERROR_ILLPARAM;
        return static_cast<DWORD>(-1);
    }
    t_error = BASS_OK;
    return Engine::reconnectTime();
}

// Without an engine the answer is 0, and t_error is left alone either way.
BOOL HALYARD_OutputAwaitsServer() {
    auto e = engine();
    return e && e->outputAwaitsServer() ? 1 : 0;
}

HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags) {
    return createFile(mem, file, offset, length, flags);
}
// The format in the name selects nothing: this call and the three after it take the same path as
// BASS_StreamCreateFile, with the same checks and errors.
HSTREAM BASS_FLAC_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags) {
    return BASS_StreamCreateFile(mem, file, offset, length, flags);
}
HSTREAM BASS_APE_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags) {
    return BASS_StreamCreateFile(mem, file, offset, length, flags);
}
HSTREAM BASS_WV_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags) {
    return BASS_StreamCreateFile(mem, file, offset, length, flags);
}
HSTREAM BASS_OPUS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags) {
    return BASS_StreamCreateFile(mem, file, offset, length, flags);
}

HSTREAM BASS_StreamCreateURL(const char* url, DWORD offset, DWORD flags, DOWNLOADPROC* proc, void* user) {
    (void)flags;
    (void)user;
    auto e = engine();
    if (!e) return failCreation(BASS_ERROR_INIT, HALYARD_FAILURE_REFUSED);
    // A start offset and a download callback are refused rather than ignored, while `flags` and
    // `user` have no effect.
    if (url == nullptr || offset != 0 || proc != nullptr)
        return failCreation(BASS_ERROR_ILLPARAM, HALYARD_FAILURE_REFUSED);
    if (strncasecmp(url, "http://", 7) != 0 && strncasecmp(url, "https://", 8) != 0)
        return failCreation(BASS_ERROR_PROTOCOL, HALYARD_FAILURE_PROTOCOL);
    int error = BASS_ERROR_UNKNOWN;
    HSTREAM h = e->createUrl(url, &error);
    // Unlike for a file, a code with no kind of its own becomes REFUSED.
    if (h == 0)
        return failCreation(error, error == BASS_ERROR_PROTOCOL   ? HALYARD_FAILURE_PROTOCOL
                                   : error == BASS_ERROR_NOTAVAIL ? HALYARD_FAILURE_NO_DECODER
                                                                  : HALYARD_FAILURE_REFUSED);
    t_error = BASS_OK;
    return h;
}

BOOL BASS_StreamFree(HSTREAM handle) {
    auto e = engine();
    if (!e) return fail(BASS_ERROR_INIT);
    if (!e->free(handle)) return fail(BASS_ERROR_HANDLE);
    t_error = BASS_OK;
    return 1;
}

BOOL BASS_ChannelPlay(DWORD handle, BOOL restart) {
    auto e = engine();
    auto c = channelOf(e, handle);
    if (!c) return 0;
    if (restart != 0) e->queueNext(handle, 0);  // it plays from its start: what was to follow it does not
    // The code is kept until the end because the callbacks are woken whether or not play()
    // succeeded, and result() then sets the error last.
    const int code = c->play(restart != 0);
    // Its near-end syncs count again (the callback thread is woken only
    // then: it would contend for the library's locks with the caller).
    if (c->hasSyncOfType(HALYARD_SYNC_NEAR_END)) e->wakeCallbacks();
    return result(code);
}

BOOL BASS_ChannelPause(DWORD handle) {
    auto e = engine();
    auto c = channelOf(e, handle);
    if (!c) return 0;
    e->queueNext(handle, 0);  // what was to follow its end does not
    return result(c->pause());
}

// BASS_ACTIVE_STOPPED is also the answer for an unknown handle or a missing engine; t_error tells
// these apart from a stream that has stopped.
DWORD BASS_ChannelIsActive(DWORD handle) {
    auto e = engine();
    auto c = channelOf(e, handle);
    if (!c) return BASS_ACTIVE_STOPPED;
    t_error = BASS_OK;
    return c->activity(e->framesPlayed());
}

BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value) {
    auto e = engine();
    auto c = channelOf(e, handle);
    if (!c) return 0;
    // NaN is turned away first because each ordered comparison with it is false, so a range check
    // written as two comparisons could let it through.
    if (std::isnan(value) || !c->setAttribute(attrib, value)) return fail(BASS_ERROR_ILLPARAM);
    // What the output holds was mixed with the old value: it is mixed
    // again, so that the change is heard at once.
    e->resetOutput();
    t_error = BASS_OK;
    return 1;
}

BOOL BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float* value) {
    auto e = engine();
    auto c = channelOf(e, handle);
    if (!c) return 0;
    // The null test comes first, so the channel is not asked to write through a null pointer.
    if (value == nullptr || !c->attribute(attrib, value, e->framesPlayed())) return fail(BASS_ERROR_ILLPARAM);
    t_error = BASS_OK;
    return 1;
}

// `time` is in milliseconds and becomes output frames, rounded down: 500 ms at 44100 Hz is 22050
// frames. Both factors are widened first, because 100000 ms times 44100 is 4410000000, more than
// 32 bits hold.
BOOL BASS_ChannelSlideAttribute(DWORD handle, DWORD attrib, float value, DWORD time) {
    auto e = engine();
    auto c = channelOf(e, handle);
    if (!c) return 0;
    // Only volume slides are offered.
    if (attrib != BASS_ATTRIB_VOL || std::isnan(value)) return fail(BASS_ERROR_ILLPARAM);
    // The slide starts at what is heard now; what the output holds beyond
    // that is mixed again with it.
    c->slideVolume(value, static_cast<std::uint64_t>(time) * static_cast<std::uint64_t>(e->rate) / 1000,
                   e->framesPlayed());
    e->resetOutput();
    t_error = BASS_OK;
    return 1;
}

// An attribute other than the volume is answered with 0 and BASS_OK, not with an error.
BOOL BASS_ChannelIsSliding(DWORD handle, DWORD attrib) {
    auto e = engine();
    auto c = channelOf(e, handle);
    if (!c) return 0;
    t_error = BASS_OK;
    return attrib == BASS_ATTRIB_VOL && c->volumeSliding() ? 1 : 0;
}

HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC* proc, void* user) {
    auto e = engine();
    auto c = channelOf(e, handle);
    if (!c) return 0;
    // The one-time flag is taken off just for the comparison; the sync itself is stored with the
    // full type.
    const DWORD base = type & ~BASS_SYNC_ONETIME;
    if (proc == nullptr || (base != BASS_SYNC_END && base != BASS_SYNC_SLIDE && base != HALYARD_SYNC_FAILURE &&
                            base != HALYARD_SYNC_NEAR_END && base != HALYARD_SYNC_TITLE &&
                            base != HALYARD_SYNC_RECONNECT))
        return fail(BASS_ERROR_ILLPARAM);
    // The handle is drawn before the sync is added, since the sync carries it and may fire before
    // this call returns. `param` goes in as frames: 352800 bytes are frame 44100. addSync stands
    // on the left of the || so that it runs for each type.
    HSYNC sync = halyard::audio::nextHandle();
    // A failure sync set after the failure fires at once; a near-end sync
    // may be due already, and times the callback thread's next look.
    if (c->addSync(halyard::audio::Sync{sync, type, proc, user, param / kBytesPerFrame}) ||
        base == HALYARD_SYNC_NEAR_END)
        e->wakeCallbacks();
    t_error = BASS_OK;
    return sync;
}

BOOL BASS_ChannelRemoveSync(DWORD handle, HSYNC sync) {
    auto e = engine();
    auto c = channelOf(e, handle);
    if (!c) return 0;
    if (!c->removeSync(sync)) return fail(BASS_ERROR_HANDLE);
    t_error = BASS_OK;
    return 1;
}

QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode) {
    auto e = engine();
    auto c = channelOf(e, handle);
    if (!c) return kBadPosition;
    if (mode != BASS_POS_BYTE) {
        t_error = BASS_ERROR_ILLPARAM;
        return kBadPosition;
    }
    t_error = BASS_OK;
    return c->position(e->framesPlayed()) * kBytesPerFrame;
}

QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode) {
    auto e = engine();
    auto c = channelOf(e, handle);
    if (!c) return kBadPosition;
    if (mode != BASS_POS_BYTE) {
        t_error = BASS_ERROR_ILLPARAM;
        return kBadPosition;
    }
    // A negative length means that it is not known. It has to be caught before the cast below,
    // which would turn it into a huge unsigned number.
    const std::int64_t frames = c->length();
    if (frames < 0) {
        t_error = BASS_ERROR_NOTAVAIL;
        return kBadPosition;
    }
    t_error = BASS_OK;
    return static_cast<QWORD>(frames) * kBytesPerFrame;
}

double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos) {
    auto e = engine();
    auto c = channelOf(e, handle);
    if (!c) return -1.0;
    // The failure value of the position and length calls is refused, so a caller may pass their
    // result straight in and get -1.0 back.
    if (pos == kBadPosition) {
        t_error = BASS_ERROR_ILLPARAM;
        return -1.0;
    }
    t_error = BASS_OK;
    // The integer division comes first, so a position inside a frame counts as the start of that
    // frame: 352804 bytes at 44100 Hz give exactly 1.0.
    return static_cast<double>(pos / kBytesPerFrame) / static_cast<double>(e->rate);
}

QWORD BASS_ChannelSeconds2Bytes(DWORD handle, double pos) {
    auto e = engine();
    auto c = channelOf(e, handle);
    if (!c) return kBadPosition;
    // Written with ! so that NaN is refused too. The upper bound keeps the result within 64 bits:
    // 1e9 seconds at 384000 Hz are about 3.1e15 bytes.
    if (!(pos >= 0.0) || pos > 1e9) {
        t_error = BASS_ERROR_ILLPARAM;
        return kBadPosition;
    }
    t_error = BASS_OK;
    // Rounded down to a frame before the multiplication, so the result lies on a frame boundary:
    // 0.5 s at 44100 Hz is frame 22050, byte 176400.
    return static_cast<QWORD>(std::floor(pos * e->rate)) * kBytesPerFrame;
}

BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode) {
    auto e = engine();
    auto c = channelOf(e, handle);
    if (!c) return 0;
    if (mode != BASS_POS_BYTE) return fail(BASS_ERROR_ILLPARAM);
    const std::uint64_t frame = pos / kBytesPerFrame;
    // Done before the seek is tried, so the queued stream stays dropped even when the seek is
    // refused.
    e->queueNext(handle, 0);  // what was to follow its end does not
    if (!result(c->seek(frame))) return 0;
    // What the output holds was mixed from the old position. It is thrown away only after the seek
    // was accepted; a refused one leaves the sound alone.
    e->resetOutput();
    if (c->hasSyncOfType(HALYARD_SYNC_NEAR_END)) e->wakeCallbacks();  // from the new position
    return 1;
}

// BASS_DATA_FFT1024 is the one request served. On success the return value is the number of bytes
// of the magnitudes, kBins floats, and `buffer` must have room for them.
DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length) {
    constexpr DWORD kFail = static_cast<DWORD>(-1);
    using halyard::audio::Spectrum;
    auto e = engine();
    auto c = channelOf(e, handle);
    if (!c) return kFail;
    if (buffer == nullptr || length != BASS_DATA_FFT1024) {
        t_error = BASS_ERROR_ILLPARAM;
        return kFail;
    }
    // heardSamples() is given no length, so the array here and the channel's count have to agree
    // at compile time.
    static_assert(Spectrum::kSize == Channel::kSpectrumFrames);
    float samples[Spectrum::kSize];
    c->heardSamples(e->framesPlayed(), e->framesRendered(), samples);
    if (!e->spectrum().magnitudes(samples, static_cast<float*>(buffer))) {
        t_error = BASS_ERROR_NOTAVAIL;  // no transform: the buffer holds zeros
        return kFail;
    }
    t_error = BASS_OK;
    return Spectrum::kBins * sizeof(float);
}

// Handles are not looked up here: the engine judges both and its code is passed on. A `next` of 0
// withdraws what was queued, as play, pause and seek do above.
BOOL HALYARD_ChannelQueueNext(DWORD current, DWORD next) {
    auto e = engine();
    if (!e) return fail(BASS_ERROR_INIT);
    return result(e->queueNext(current, next));
}

BOOL HALYARD_ChannelGetTags(DWORD handle, HALYARD_TAGS* tags) {
    auto e = engine();
    auto c = channelOf(e, handle);
    if (!c) return 0;
    if (tags == nullptr) return fail(BASS_ERROR_ILLPARAM);
    // One copy taken under the channel's lock, so the texts belong together even if the source
    // changes its title meanwhile.
    const FfmpegTags texts = c->sourceTags();
    // Fails only when all seven are empty, and then leaves `tags` untouched. With at least one
    // present, the others are written as empty strings.
    if (texts.title.empty() && texts.artist.empty() && texts.album.empty() && texts.genre.empty() &&
        texts.url.empty() && texts.songTitle.empty() && texts.songArtist.empty())
        return fail(BASS_ERROR_NOTAVAIL);
    // Taking the array by reference ties the size to the type. `n` is at most
    // HALYARD_TAG_MAX_BYTES, the last index, so the terminator always fits.
    const auto copy = [](const std::string& text, char (&out)[HALYARD_TAG_MAX_BYTES + 1]) {
        const std::size_t n = std::min<std::size_t>(text.size(), HALYARD_TAG_MAX_BYTES);  // cut by the decoder
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    };
    copy(texts.title, tags->title);
    copy(texts.artist, tags->artist);
    copy(texts.album, tags->album);
    copy(texts.genre, tags->genre);
    copy(texts.url, tags->url);
    copy(texts.songTitle, tags->song_title);
    copy(texts.songArtist, tags->song_artist);
    t_error = BASS_OK;
    return 1;
}

DWORD HALYARD_ChannelGetFailure(DWORD handle) {
    // Handle 0 asks about this thread's last failed creation. It is answered before the engine is
    // looked up, so it also works when the creation failed for want of one.
    if (handle == 0) {
        t_error = BASS_OK;
        return t_creationFailure;
    }
    auto e = engine();
    auto c = channelOf(e, handle);
    if (!c) return HALYARD_FAILURE_NONE;
    t_error = BASS_OK;
    return c->failure();
}

namespace {

// The request's callback, as the module calls it.
struct FetchHeaders {
    HALYARD_FETCH* fetch;
};
// Turns the module's strings into the C strings of the client's callback; these are valid just
// during that call. A request without a callback wants no body.
bool fetchWantsBody(const std::string& contentType, const std::string& location, void* user) {
    HALYARD_FETCH* fetch = static_cast<FetchHeaders*>(user)->fetch;
    return fetch->wantsBody != nullptr && fetch->wantsBody(contentType.c_str(), location.c_str(), fetch->user) != 0;
}

}  // namespace

// Needs no engine, so it works before BASS_Init. It runs on the calling thread, and returns once
// the module's fetch does.
BOOL HALYARD_FetchAddress(const char* url, HALYARD_FETCH* fetch) {
    if (url == nullptr || fetch == nullptr) return fail(BASS_ERROR_ILLPARAM);
    // The results are cleared ahead of the remaining checks, so that an early return does not
    // leave those of an earlier fetch in a reused struct.
    fetch->failure = HALYARD_FAILURE_NONE;
    fetch->contentType.clear();
    fetch->location.clear();
    fetch->body.clear();
    fetch->bodyRead = 0;
    fetch->tooLong = 0;
    if (strncasecmp(url, "http://", 7) != 0 && strncasecmp(url, "https://", 8) != 0) {
        fetch->failure = HALYARD_FAILURE_PROTOCOL;
        return fail(BASS_ERROR_PROTOCOL);
    }
    const FfmpegFunctions* ffmpeg = FfmpegModule::functions();
    if (ffmpeg == nullptr) {
        fetch->failure = HALYARD_FAILURE_NO_DECODER;
        return fail(BASS_ERROR_NOTAVAIL);
    }
    // The access a URL stream of this thread would be given (Engine::createUrl).
    FfmpegFetchRequest request;
    request.url = url;
    if (!ffmpeg->proxyFor(request.url, &request.proxy)) {
        fetch->failure = HALYARD_FAILURE_PROTOCOL;
        return fail(BASS_ERROR_PROTOCOL);
    }
    request.verifyCertificates = Engine::verifyCertificates();
    request.trustFile = Engine::trustStoreFile(std::getenv("SSL_CERT_FILE"));
    request.maxBytes = fetch->maxBytes;
    // An absolute moment on the steady clock, so the time runs from here and a change of the
    // system's clock does not alter it.
    request.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(fetch->timeoutMs);
    request.cancel = fetch->cancel;
    // Lives on this stack frame and is passed as the callback's `user`, so the callback must not
    // be called after fetchAddress() has returned.
    FetchHeaders headers{fetch};
    request.wantsBody = &fetchWantsBody;
    request.user = &headers;
    FfmpegFetchResult result;
    ffmpeg->fetchAddress(request, result);
    // Copied out whether or not the fetch succeeded, so a failed one can still show what it
    // received.
    fetch->failure = result.failure;
    fetch->contentType = std::move(result.contentType);
    fetch->location = std::move(result.location);
    fetch->body = std::move(result.body);
    fetch->bodyRead = result.bodyRead ? 1 : 0;
    fetch->tooLong = result.tooLong ? 1 : 0;
    // Each failure of the fetch itself gives the same error code; the kind is in fetch->failure.
    if (fetch->failure != HALYARD_FAILURE_NONE) return fail(BASS_ERROR_FILEOPEN);
    t_error = BASS_OK;
    return 1;
}

BOOL HALYARD_ChannelIsReconnecting(DWORD handle) {
    auto e = engine();
    auto c = channelOf(e, handle);
    if (!c) return 0;
    t_error = BASS_OK;
    return c->reconnecting() ? 1 : 0;
}
