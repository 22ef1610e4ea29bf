// The library's state between BASS_Init and BASS_Free: the output, the
// mixer that feeds it, the callback thread, and the channels by handle.
//
// Lock order: Engine::mutex_, then Mixer's mutex, then a Channel's mutex.
// The output thread takes only the last two (Mixer::render); the decode
// threads only their channel's. No lock is held while a callback runs.
#pragma once

#include "audio/Channel.h"
#include "audio/Mixer.h"
#include "audio/Spectrum.h"
#include "audio/SyncDispatcher.h"
#include "audio/output/Output.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace halyard::audio {

class Engine {
public:
    explicit Engine(int rate);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Opens the output named by HALYARD_AUDIO_OUTPUT, or the first of pulse,
    // alsa and null that opens (alsa-lib's messages silenced); starts the
    // callback thread. false with *error set and *why saying, for people,
    // what went wrong with the output that was named.
    bool open(int* error, std::string* why);
    // The name of the open output ("pulse", "alsa", "null", ...).
    const char* outputName() const { return output_ ? output_->name() : ""; }
    // Whether open() opened the PulseAudio output before its server was there.
    bool outputAwaitsServer() const { return awaitsServer_; }
    // Wakes the callback thread to look for due syncs.
    void wakeCallbacks() { dispatcher_.wake(); }
    // Closes the output, stops the callback thread, frees every channel.
    void shutdown();

    // `later`: the file is opened on the channel's thread (the call reads
    // nothing of it).
    DWORD createFile(const char* path, bool later, int* error);
    DWORD createUrl(const char* url, int* error);
    // HALYARD_SetCertificateVerification: process-wide, set before or after
    // an engine exists, read by each createUrl.
    static void setVerifyCertificates(bool verify) { verifyCertificates_.store(verify, std::memory_order_relaxed); }
    static bool verifyCertificates() { return verifyCertificates_.load(std::memory_order_relaxed); }
    // HALYARD_CONFIG_RECONNECT: how long an address that dropped is
    // connected again, in milliseconds; process-wide like the above.
    static void setReconnectTime(DWORD ms) { reconnectMs_.store(ms, std::memory_order_relaxed); }
    static DWORD reconnectTime() { return reconnectMs_.load(std::memory_order_relaxed); }
    // The trust store https servers are verified against: `sslCertFile`
    // (SSL_CERT_FILE) when it is set and not empty, else the system's
    // bundle, /etc/ssl/certs/ca-certificates.crt, or "" (GnuTLS's default
    // store) where there is none.
    static std::string trustStoreFile(const char* sslCertFile);
    // Frees the channel and has the output drop what it holds of it (asked,
    // not waited for). Outside the callback thread, waits until no callback
    // of it runs; from inside one, returns at once.
    bool free(DWORD handle);
    std::shared_ptr<Channel> find(DWORD handle);
    // HALYARD_ChannelQueueNext: `next` starts at the end of `current`; 0
    // undoes the join. BASS_OK or the error code.
    int queueNext(DWORD current, DWORD next);

    std::uint64_t framesPlayed() const { return output_->framesPlayed(); }
    // Has the output drop what it holds unheard (after a seek, so that the
    // next frame heard is the target's); returns at once.
    void resetOutput() { output_->reset(); }
    std::uint64_t framesRendered() const { return mixer_.renderedFrames(); }
    bool onCallbackThread() const { return dispatcher_.onDispatchThread(); }
    const Spectrum& spectrum() const { return spectrum_; }

    const int rate;

private:
    // Runs on the callback thread: finds ends that have been heard and
    // finished slides, and calls their syncs. Returns how long to sleep.
    std::chrono::nanoseconds dispatch();

    static inline std::atomic<bool> verifyCertificates_{true};
    static inline std::atomic<DWORD> reconnectMs_{120000};

    std::unique_ptr<Output> output_;
    bool awaitsServer_ = false;  // set by open(), before other threads start
    bool closed_ = false;        // shutdown() has closed output_ (BASS_Free, then the destructor)
    SyncDispatcher dispatcher_;
    Mixer mixer_{&dispatcher_};
    Spectrum spectrum_;

    std::mutex mutex_;
    std::unordered_map<DWORD, std::shared_ptr<Channel>> channels_;
    DWORD running_ = 0;  // channel whose callback runs now
    std::condition_variable runningDone_;
    std::vector<SyncCall> events_;  // callback thread only
};

// A handle never handed out before in this process.
DWORD nextHandle();

}  // namespace halyard::audio
