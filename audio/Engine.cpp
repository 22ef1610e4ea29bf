#include "audio/Engine.h"

#include "modules/FfmpegModule.h"
#include "audio/output/AlsaOutput.h"
#include "log/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <strings.h>
#include <unistd.h>

namespace halyard::audio {

DWORD nextHandle() {
    static std::atomic<DWORD> counter{0x100};
    DWORD h = counter.fetch_add(1, std::memory_order_relaxed);
    return h == 0 ? counter.fetch_add(1, std::memory_order_relaxed) : h;
}

Engine::Engine(int r) : rate(r) {}

Engine::~Engine() { shutdown(); }

namespace {

// Why the output named `spec` did not open, for people; `err` is errno
// right after the attempt.
std::string outputFailure(const std::string& spec, int err) {
    if (spec == "pulse") {
        const char* server = std::getenv("PULSE_SERVER");
        return std::string("no PulseAudio server answered (") +
               (server != nullptr && *server != '\0' ? std::string("PULSE_SERVER=") + server : "the default server") +
               ")";
    }
    if (spec == "alsa") {
        const char* device = std::getenv("HALYARD_ALSA_DEVICE");
        return std::string("cannot open the ALSA device \"") +
               (device != nullptr && *device != '\0' ? device : "default") + "\"";
    }
    if (spec.rfind("wav:", 0) == 0)
        return "cannot write the WAV file " + spec.substr(4) + (err != 0 ? std::string(": ") + std::strerror(err) : "");
    return "cannot open the " + spec + " output";
}

}  // namespace

bool Engine::open(int* error, std::string* why) {
    OutputFormat format;
    format.sampleRate = rate;
    format.channels = 2;
    std::vector<std::string> names;
    const char* env = std::getenv("HALYARD_AUDIO_OUTPUT");
    const bool named = env != nullptr && *env != '\0';
    if (named)
        names.emplace_back(env);
    else
        names = {"pulse", "alsa", "null"};
    for (const auto& name : names) {
        auto out = makeOutput(name);
        if (!out) {
            *why = "unknown HALYARD_AUDIO_OUTPUT \"" + name + "\" (use pulse, alsa, null, null-untimed, wav:PATH or wav-realtime:PATH)";
            continue;
        }
        if (!named && name == "alsa") setAlsaMessagesQuiet(true);
        errno = 0;
        const bool opened = out->open(format, &mixer_);
        const int err = errno;
        if (!named && name == "alsa") setAlsaMessagesQuiet(false);
        if (opened) {
            HALYARD_LOG(Debug, Audio, "output %s opened: %d Hz float, %d channels", out->name(), format.sampleRate,
                        format.channels);
            output_ = std::move(out);
            break;
        }
        *why = outputFailure(name, err);
        HALYARD_LOG(Debug, Audio, "output %s did not open: %s", name.c_str(), why->c_str());
        if (!named && name == "alsa") {
            // Neither a sound server nor an ALSA device: the PulseAudio
            // output waits for a server to come (a desktop whose server
            // starts after the player) and plays through it from the frame
            // reached; meanwhile it keeps time as the null output does.
            auto awaiting = makeOutput("pulse");
            if (awaiting && awaiting->openAwaitingDevice(format, &mixer_)) {
                HALYARD_LOG(Debug, Audio,
                            "no sound server and no ALSA device: keeping time until a PulseAudio server comes");
                output_ = std::move(awaiting);
                awaitsServer_ = true;
                break;
            }
        }
    }
    if (!output_) {
        *error = BASS_ERROR_DRIVER;
        return false;
    }
    why->clear();
    // Started once output_ is set, which dispatch() reads. A wake-up from
    // the output thread before this is kept by the dispatcher's flag.
    dispatcher_.start([this] { return dispatch(); });
    return true;
}

void Engine::shutdown() {
    if (output_ && !closed_) {
        output_->close();
        closed_ = true;
        HALYARD_LOG(Debug, Audio, "output %s closed", output_->name());
    }
    dispatcher_.stop();
    std::unordered_map<DWORD, std::shared_ptr<Channel>> channels;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        channels.swap(channels_);
    }
    for (auto& [handle, c] : channels) {
        mixer_.remove(c.get());
        c->stop();
    }
}

DWORD Engine::createFile(const char* path, bool later, int* error) {
    auto c = std::make_shared<Channel>(nextHandle(), rate, &mixer_.signal());
    if (later) {
        // Without the decoding module nothing can play: that fails here, at
        // once, as it always has (the module is loaded once, on the first
        // creation's thread; it is the program's own file, not the user's).
        if (FfmpegModule::functions() == nullptr) {
            *error = BASS_ERROR_NOTAVAIL;
            return 0;
        }
        c->setFailureNotice(&dispatcher_);
        c->startFile(path);
    } else {
        if (!c->openFile(path, error)) return 0;
        c->start();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        channels_.emplace(c->handle, c);
    }
    mixer_.add(c.get());
    return c->handle;
}

std::string Engine::trustStoreFile(const char* sslCertFile) {
    // Named by the user: taken as it is (one that is missing verifies
    // nothing, so every certificate is refused rather than taken).
    if (sslCertFile != nullptr && *sslCertFile != '\0') return sslCertFile;
    // Debian's ca-certificates; on a system without it, GnuTLS's own
    // default store (its build's system trust).
    constexpr const char* kSystemStore = "/etc/ssl/certs/ca-certificates.crt";
    return access(kSystemStore, R_OK) == 0 ? kSystemStore : "";
}

DWORD Engine::createUrl(const char* url, int* error) {
    // The environment is read here, on the calling thread.
    const FfmpegFunctions* ffmpeg = FfmpegModule::functions();
    if (ffmpeg == nullptr) {
        *error = BASS_ERROR_NOTAVAIL;
        return 0;
    }
    UrlAccess access;
    if (!ffmpeg->proxyFor(url, &access.proxy)) {
        *error = BASS_ERROR_PROTOCOL;  // a proxy of a kind we cannot use
        return 0;
    }
    access.verifyCertificates = verifyCertificates();
    access.trustFile = trustStoreFile(std::getenv("SSL_CERT_FILE"));
    auto c = std::make_shared<Channel>(nextHandle(), rate, &mixer_.signal());
    c->setFailureNotice(&dispatcher_);
    c->setReconnectTime(std::chrono::milliseconds(reconnectTime()));
    c->start(url, std::move(access));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        channels_.emplace(c->handle, c);
    }
    mixer_.add(c.get());
    return c->handle;
}

bool Engine::free(DWORD handle) {
    if (handle == 0) return false;  // never a handle; running_ is 0 when idle
    std::shared_ptr<Channel> c;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        auto it = channels_.find(handle);
        if (it != channels_.end()) {
            c = std::move(it->second);
            channels_.erase(it);
        }
        // A callback of this channel that already started finishes first;
        // none starts after this (dispatch() checks the map).
        if (!dispatcher_.onDispatchThread()) runningDone_.wait(lock, [&] { return running_ != handle; });
    }
    if (!c) return false;
    // A successor started at its end but not heard yet waits again.
    bool reset = false;
    const std::uint64_t played = output_->framesPlayed();
    mixer_.unjoin(c.get(), played, &reset);
    const bool over = c->endHeard(played);
    mixer_.remove(c.get());
    c->stop();
    // What the device still holds of it is not heard; a channel whose end
    // has been heard has nothing there (the stream that followed it plays on
    // undisturbed).
    if (reset || !over) output_->reset();
    return true;
}

std::shared_ptr<Channel> Engine::find(DWORD handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = channels_.find(handle);
    return it == channels_.end() ? nullptr : it->second;
}

int Engine::queueNext(DWORD current, DWORD next) {
    std::shared_ptr<Channel> c = find(current);
    if (!c) return BASS_ERROR_HANDLE;
    bool reset = false;
    int result = BASS_OK;
    // Nothing to undo (every pause and seek asks): the mixer is left alone.
    if (next == 0 && !c->hasSuccessor()) return BASS_OK;
    if (next == 0) {
        if (!mixer_.unjoin(c.get(), output_->framesPlayed(), &reset)) result = BASS_ERROR_ALREADY;
    } else {
        std::shared_ptr<Channel> n = find(next);
        if (!n) return BASS_ERROR_HANDLE;
        result = mixer_.join(c.get(), n.get(), output_->framesPlayed(), &reset);
    }
    if (reset) output_->reset();
    return result;
}

std::chrono::nanoseconds Engine::dispatch() {
    using std::chrono::nanoseconds;
    nanoseconds wait = nanoseconds::max();
    events_.clear();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::uint64_t played = output_->framesPlayed();
        for (auto& [handle, c] : channels_) c->collectDue(played, events_, wait);
    }
    // In the order heard, whatever the order of the channels: the end of a
    // stream before the end of the one that followed it.
    std::stable_sort(events_.begin(), events_.end(),
                     [](const SyncCall& a, const SyncCall& b) { return a.at < b.at; });
    for (const SyncCall& ev : events_) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = channels_.find(ev.channel);
            if (it == channels_.end()) continue;  // freed meanwhile
            if (!ev.oneTime && !it->second->hasSync(ev.sync)) continue;  // removed meanwhile
            running_ = ev.channel;
        }
        ev.proc(ev.sync, ev.channel, ev.data, ev.user);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            running_ = 0;
        }
        runningDone_.notify_all();
    }
    bool released = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [handle, c] : channels_) released = c->releaseSyncHold() || released;
    }
    if (released) mixer_.signal().raise();
    return wait;
}

}  // namespace halyard::audio
