#include "audio/DecodeWorker.h"

#include "audio/SyncDispatcher.h"
#include "log/log.h"
#include "modules/FfmpegModule.h"

#include <pthread.h>

#include <algorithm>

namespace halyard::audio {
namespace {

// Frames decoded on the opening thread before the stream is handed out.
constexpr std::size_t kPrefillFrames = 16384;
constexpr std::size_t kChunkFrames = ChannelTimeline::kChunkFrames;
// The waits before each attempt to connect again after a drop; the last
// repeats.
constexpr std::chrono::milliseconds kReconnectDelays[] = {
    std::chrono::milliseconds(500), std::chrono::milliseconds(1000), std::chrono::milliseconds(2000),
    std::chrono::milliseconds(4000), std::chrono::milliseconds(8000)};
// The fades around a drop: the old connection's last frames out, the new
// one's first in (a few milliseconds: no click, nothing lost to hear).
constexpr int kSeamFadeMilliseconds = 5;

// A decoder from the FFmpeg module, which the first one loads; nullptr when
// the module cannot be loaded.
std::unique_ptr<Decoder> newDecoder(int rate) {
    const FfmpegFunctions* ffmpeg = FfmpegModule::functions();
    return std::unique_ptr<Decoder>(ffmpeg != nullptr ? ffmpeg->createDecoder(rate) : nullptr);
}

}  // namespace

DecodeWorker::DecodeWorker(int rate, std::mutex& mutex, ChannelTimeline& timeline, DemandSignal* demand)
    : rate_(rate), mutex_(mutex), timeline_(timeline), demand_(demand) {}

DecodeWorker::~DecodeWorker() {
    stop();
}

bool DecodeWorker::openFile(const std::string& path, int* error) {
    auto decoder = newDecoder(rate_);
    if (!decoder) {
        *error = BASS_ERROR_NOTAVAIL;
        return false;
    }
    return openDecoder(std::move(decoder), path, error);
}

bool DecodeWorker::openDecoder(std::unique_ptr<Decoder> decoder, const std::string& path, int* error) {
    if (!decoder->openFile(path, error)) return false;
    SampleBuffer buffer;
    buffer.reserve((kPrefillFrames + kChunkFrames) * 2);
    DecodeStatus status = DecodeStatus::Ok;
    while (status == DecodeStatus::Ok && buffer.size() / 2 < kPrefillFrames) status = decoder->decode(buffer);
    if (buffer.empty() && status != DecodeStatus::Ok) {
        *error = BASS_ERROR_FORMAT;  // nothing decodable in it
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const bool whole = status != DecodeStatus::Ok;
    // The format first: a seek made while the file opened is weighed
    // against its length.
    timeline_.setFormat(decoder->durationFrames(), decoder->seekable());
    timeline_.prefill(buffer.data(), buffer.size() / 2,
                      whole ? static_cast<std::int64_t>(decoder->position()) : -1);
    decoder_ = std::move(decoder);
    return true;
}

void DecodeWorker::start(std::shared_ptr<void> owner, std::string address, UrlAccess access) {
    if (!address.empty()) {
        // The thread keeps the channel, and so this worker, alive for as long
        // as it runs.
        thread_ = std::thread([this, keep = std::move(owner), a = std::move(address),
                               p = std::move(access)]() mutable { run(std::move(a), std::move(p), {}); });
    } else {
        thread_ = std::thread([this] { run({}, {}, {}); });
    }
}

void DecodeWorker::startFile(std::shared_ptr<void> owner, std::string path) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        openingLater_ = true;
    }
    // The file may sit on a stalled mount or a disk spinning up: until it
    // has opened, stop() leaves the thread to end by itself, as an
    // address's, and the thread keeps the channel, and so this worker,
    // alive for as long as it runs.
    thread_ = std::thread([this, keep = std::move(owner), p = std::move(path)]() mutable {
        run({}, {}, std::move(p));
    });
}

void DecodeWorker::stop() {
    quit_.store(true, std::memory_order_release);
    bool leave;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        leave = timeline_.isAddress() || openingLater_;
    }
    wake_.notify_all();
    if (!thread_.joinable()) return;
    if (leave || thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

void DecodeWorker::run(std::string address, UrlAccess access, std::string path) {
    pthread_setname_np(pthread_self(), "halyard-decode");
    if (!path.empty()) {
        // Opening a file created to open later (every file the player
        // starts or queues): its first frames are decoded here rather than
        // on the thread that created it.
        auto decoder = newDecoder(rate_);
        int error = decoder ? BASS_OK : BASS_ERROR_NOTAVAIL;  // no decoding module
        const bool opened = decoder && openDecoder(std::move(decoder), path, &error);
        std::lock_guard<std::mutex> lock(mutex_);
        // Stopped meanwhile: the channel is no longer heard, and the engine
        // may be gone; the thread ends here.
        if (quit_.load(std::memory_order_acquire)) return;
        if (!opened) {
            failLocked(error == BASS_ERROR_NOTAVAIL ? HALYARD_FAILURE_NO_DECODER
                       : error == BASS_ERROR_FORMAT ? HALYARD_FAILURE_NOT_AUDIO
                                                    : HALYARD_FAILURE_FILE_OPEN);
            raiseDemandLocked();
            return;
        }
        // Opened: from here on the thread only decodes, and stop() joins it
        // (the wait is one chunk of a file that has answered).
        openingLater_ = false;
        if (timeline_.takeOutputWaiting()) raiseDemandLocked();
        // Its length is known now: a near-end sync set while it opened may
        // be due already (a short file), and the callback thread, which
        // could not time it, looks again.
        if (timeline_.hasSyncOfType(HALYARD_SYNC_NEAR_END) && failureNotice_ != nullptr) failureNotice_->wake();
    } else if (!address.empty()) {
        // Connecting may take long; it happens here, interruptible by stop()
        // except inside the resolver.
        auto decoder = newDecoder(rate_);
        DWORD why = decoder ? HALYARD_FAILURE_NONE : HALYARD_FAILURE_NO_DECODER;
        bool ok = decoder && decoder->openUrl(address, access, &quit_, &why);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ok) {
            failLocked(why);
            raiseDemandLocked();  // its end comes at once
            return;
        }
        timeline_.setFormat(decoder->durationFrames(), decoder->seekable());
        sourceTags_ = decoder->sourceTags();
        decoder_ = std::move(decoder);
        address_ = std::move(address);
        access_ = std::move(access);
    }
    decodeLoop();
}

bool DecodeWorker::deliver(const SampleBuffer& frames, std::uint64_t generation) {
    const std::size_t total = frames.size() / 2;
    std::size_t done = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (done < total) {
        if (quit_.load(std::memory_order_acquire) || timeline_.generation() != generation) return false;
        // Decoded in place, after the ring's last frame: all or none.
        const ChannelTimeline::Arrival arrival =
            timeline_.framesArrived(frames.data() + done * 2, total - done, frames.inLentRun());
        if (frames.inLentRun() && arrival.taken == 0) return false;
        done += arrival.taken;
        if (arrival.taken > 0) soundSinceReconnect_ = true;
        if (arrival.raiseOutput) demand_->raise();
        if (done < total) {
            const std::size_t want = std::min(total - done, kChunkFrames);
            sleeping_ = true;
            wake_.wait(lock, [&] {
                return quit_.load(std::memory_order_acquire) || timeline_.generation() != generation ||
                       timeline_.roomFor(want);
            });
            sleeping_ = false;
        }
    }
    return true;
}

void DecodeWorker::decodeLoop() {
    SampleBuffer buffer;
    buffer.reserve(kChunkFrames * 4);
    // The ring's free run after its last frame, which the next chunk is
    // decoded into when it holds a chunk (else into the buffer's own
    // storage, and copied in).
    float* run = nullptr;
    std::size_t runFrames = 0;
    bool atEnd;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        atEnd = timeline_.decoderHasEnded();
    }
    for (;;) {
        std::uint64_t generation = 0;
        bool doSeek = false;
        std::uint64_t target = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            sleeping_ = true;
            // Room for a chunk is lacking only with more than kMaxWakeFrames
            // in the ring: deliver() has raised the output already.
            wake_.wait(lock, [&] {
                return quit_.load(std::memory_order_acquire) || timeline_.seekPending() ||
                       (!atEnd && timeline_.roomFor(kChunkFrames));
            });
            sleeping_ = false;
            if (quit_.load(std::memory_order_acquire)) return;
            doSeek = timeline_.takeSeek(&target);
            generation = timeline_.generation();
            run = timeline_.freeRun(&runFrames);
        }
        if (doSeek) {
            atEnd = !decoder_->seek(target);
            if (atEnd) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (generation == timeline_.generation()) endLocked();
            }
            continue;
        }
        DecodeStatus status = DecodeStatus::Ok;
        if (runFrames >= kChunkFrames)
            buffer.lend(run, runFrames * 2);
        else
            buffer.unlend();
        // Near the end of the lent run, a chunk ends where the next piece
        // might not fit (a piece that does not moves what is there out of
        // the ring: correct, with a copy).
        std::size_t lastPiece = 0;
        while (status == DecodeStatus::Ok && buffer.size() / 2 < kChunkFrames) {
            const std::size_t before = buffer.size() / 2;
            if (buffer.inLentRun() && before > 0 && runFrames - before < lastPiece) break;
            status = decoder_->decode(buffer);
            lastPiece = buffer.size() / 2 - before;
        }
        takeStreamTitle();
        if (!deliver(buffer, generation)) continue;
        if (status != DecodeStatus::Ok) {
            // An address that played and dropped is connected again; it
            // plays on from the new connection, or this thread ends.
            bool stalled = false;
            if (decoder_->dropped(&stalled)) {
                bool played;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    played = timeline_.isAddress() && timeline_.hadData() && generation == timeline_.generation();
                }
                if (played) {
                    if (reconnect(stalled)) continue;
                    return;
                }
            }
            atEnd = true;
            std::lock_guard<std::mutex> lock(mutex_);
            if (generation == timeline_.generation()) {
                endLocked();  // its last frames are all there
                // An address that opened but never gave a frame has failed.
                if (timeline_.isAddress() && !timeline_.hadData())
                    failLocked(decoder_->failureWithoutAudio());
                const bool known = status == DecodeStatus::End && decoder_->positionKnown();
                timeline_.streamEnded(known ? static_cast<std::int64_t>(decoder_->position()) : -1);
            }
        }
    }
}

bool DecodeWorker::reconnect(bool stalled) {
    using Clock = std::chrono::steady_clock;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (quit_.load(std::memory_order_acquire)) return false;
        if (reconnectFor_.count() <= 0) {
            // Never reconnected: a stall is a failure with its reason, a
            // closed connection the stream's end.
            if (stalled) {
                failLocked(HALYARD_FAILURE_STALLED);
                raiseDemandLocked();
            } else {
                endLocked();
                timeline_.streamEnded(-1);
            }
            return false;
        }
        timeline_.streamDropped(static_cast<std::size_t>(rate_) * kSeamFadeMilliseconds / 1000);
        if (failureNotice_ != nullptr) failureNotice_->wake();  // the reconnect syncs
    }
    // A connection that dropped again before it gave any sound goes on with
    // the attempts of the drop before it: a server that answers and closes
    // at once is not tried for ever.
    if (soundSinceReconnect_) {
        dropAt_ = Clock::now();
        attempts_ = 0;
    }
    soundSinceReconnect_ = false;
    HALYARD_LOG(Debug, Audio, "%s: %s; connecting again", address_.c_str(),
                stalled ? "the server stopped sending" : "the connection was lost");
    DWORD why = stalled ? HALYARD_FAILURE_STALLED : HALYARD_FAILURE_REFUSED;
    for (;; ++attempts_) {
        const std::size_t step = std::min<std::size_t>(static_cast<std::size_t>(attempts_),
                                                       std::size(kReconnectDelays) - 1);
        const Clock::time_point at = Clock::now() + kReconnectDelays[step];
        // The first attempt is always made; none starts past the time.
        if (attempts_ > 0 && at - dropAt_ > reconnectFor_) break;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait_until(lock, at, [&] { return quit_.load(std::memory_order_acquire); });
            if (quit_.load(std::memory_order_acquire)) return false;
        }
        auto decoder = newDecoder(rate_);
        DWORD attemptWhy = HALYARD_FAILURE_NO_DECODER;
        const bool ok = decoder && decoder->openUrl(address_, access_, &quit_, &attemptWhy);
        // The dropped connection's decoder, closed once the mutex is given
        // back (declared first: destroyed after the lock).
        std::unique_ptr<Decoder> dropped;
        if (ok) HALYARD_LOG(Debug, Audio, "%s: connected again", address_.c_str());
        std::lock_guard<std::mutex> lock(mutex_);
        if (quit_.load(std::memory_order_acquire)) return false;
        if (ok) {
            // The station's texts as the new connection gives them; the song
            // playing stays until its metadata names another.
            FfmpegTags texts = decoder->sourceTags();
            texts.songTitle = std::move(sourceTags_.songTitle);
            texts.songArtist = std::move(sourceTags_.songArtist);
            sourceTags_ = std::move(texts);
            dropped = std::move(decoder_);
            decoder_ = std::move(decoder);
            timeline_.streamBack();
            if (failureNotice_ != nullptr) failureNotice_->wake();
            ++attempts_;
            return true;
        }
        if (!stalled) why = attemptWhy;
    }
    HALYARD_LOG(Debug, Audio, "%s: given up connecting again", address_.c_str());
    std::lock_guard<std::mutex> lock(mutex_);
    if (quit_.load(std::memory_order_acquire)) return false;
    failLocked(why);
    raiseDemandLocked();
    return false;
}

void DecodeWorker::takeStreamTitle() {
    FfmpegTags texts;
    if (!decoder_->takeStreamTitle(&texts)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // A new connection's first block names the song that was playing.
    if (texts.title == sourceTags_.songTitle && texts.artist == sourceTags_.songArtist) return;
    sourceTags_.songTitle = std::move(texts.title);
    sourceTags_.songArtist = std::move(texts.artist);
    timeline_.streamTitleChanged();
    // As for a failure: under the mutex with quit_ false, the dispatcher is
    // alive.
    if (!quit_.load(std::memory_order_acquire) && failureNotice_ != nullptr) failureNotice_->wake();
}

void DecodeWorker::endLocked() {
    timeline_.decoderEnded();
    raiseDemandLocked();
}

void DecodeWorker::raiseDemandLocked() {
    // The decode thread of an address may outlive stop(), and the engine
    // that owns the signal with it; stop() sets quit_ before it takes the
    // mutex, so under the mutex with quit_ false the signal is alive.
    if (!quit_.load(std::memory_order_acquire)) demand_->raise();
}

void DecodeWorker::failLocked(DWORD why) {
    timeline_.decoderGaveUp(why);
    // stop() sets quit_ before it takes the mutex, and the engine, which
    // owns the dispatcher, outlives every stop(): under the mutex with quit_
    // false, the dispatcher is alive.
    if (!quit_.load(std::memory_order_acquire) && failureNotice_ != nullptr) failureNotice_->wake();
}

}  // namespace halyard::audio
