#include "audio/Channel.h"

#include "audio/SyncDispatcher.h"
#include "core/FfmpegModule.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace halyard::audio {
namespace {

// Frames decoded on the creating thread before the stream is handed out.
constexpr std::size_t kPrefillFrames = 16384;

// A decoder from the FFmpeg module, which the first one loads; nullptr when
// the module cannot be loaded.
std::unique_ptr<Decoder> newDecoder(int rate) {
    const FfmpegFunctions* ffmpeg = FfmpegModule::functions();
    return std::unique_ptr<Decoder>(ffmpeg != nullptr ? ffmpeg->createDecoder(rate) : nullptr);
}

}  // namespace

Channel::Channel(DWORD h, int r, DemandSignal* demand) : handle(h), rate(r), timeline_(h), demand_(demand) {}

Channel::~Channel() {
    stop();
}

bool Channel::openFile(const std::string& path, int* error) {
    auto decoder = newDecoder(rate);
    if (!decoder) {
        *error = BASS_ERROR_NOTAVAIL;
        return false;
    }
    return openDecoder(std::move(decoder), path, error);
}

bool Channel::openDecoder(std::unique_ptr<Decoder> decoder, const std::string& path, int* error) {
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
    timeline_.prefill(buffer.data(), buffer.size() / 2,
                      whole ? static_cast<std::int64_t>(decoder->position()) : -1);
    timeline_.setFormat(decoder->durationFrames(), decoder->seekable());
    decoder_ = std::move(decoder);
    return true;
}

void Channel::start(std::string address, UrlAccess access) {
    const bool isUrl = !address.empty();
    if (isUrl) {
        std::lock_guard<std::mutex> lock(mutex_);
        timeline_.setAddress();
    }
    if (isUrl) {
        // The thread keeps its channel alive for as long as it runs.
        thread_ =
            std::thread([self = shared_from_this(), a = std::move(address), p = std::move(access)]() mutable {
                self->run(std::move(a), std::move(p), {});
            });
    } else {
        thread_ = std::thread([this] { run({}, {}, {}); });
    }
}

void Channel::startFile(std::string path) {
    // Joined by stop(), like any file's thread.
    thread_ = std::thread([this, p = std::move(path)]() mutable { run({}, {}, std::move(p)); });
}

void Channel::stop() {
    quit_.store(true, std::memory_order_release);
    bool isUrl;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        isUrl = timeline_.isAddress();
    }
    wake_.notify_all();
    if (!thread_.joinable()) return;
    if (isUrl || thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

void Channel::run(std::string address, UrlAccess access, std::string path) {
    pthread_setname_np(pthread_self(), "halyard-decode");
    if (!path.empty()) {
        // Opening a file that is queued behind another: its first frames are
        // decoded here rather than on the thread that created it.
        auto decoder = newDecoder(rate);
        int error = decoder ? BASS_OK : BASS_ERROR_NOTAVAIL;  // no decoding module
        if (!decoder || !openDecoder(std::move(decoder), path, &error)) {
            std::lock_guard<std::mutex> lock(mutex_);
            failLocked(error == BASS_ERROR_NOTAVAIL ? HALYARD_FAILURE_NO_DECODER
                       : error == BASS_ERROR_FORMAT ? HALYARD_FAILURE_NOT_AUDIO
                                                    : HALYARD_FAILURE_FILE_OPEN);
            raiseDemandLocked();
            return;
        }
        bool raise = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            raise = timeline_.takeOutputWaiting();
        }
        if (raise) demand_->raise();
    } else if (!address.empty()) {
        // Connecting may take long; it happens here, interruptible by stop()
        // except inside the resolver.
        auto decoder = newDecoder(rate);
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
    }
    decodeLoop();
}

bool Channel::deliver(const SampleBuffer& frames, std::uint64_t generation) {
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
        if (arrival.raiseOutput) demand_->raise();
        if (done < total) {
            const std::size_t want = std::min(total - done, kChunkFrames);
            decoderWaiting_ = true;
            wake_.wait(lock, [&] {
                return quit_.load(std::memory_order_acquire) || timeline_.generation() != generation ||
                       timeline_.roomFor(want);
            });
            decoderWaiting_ = false;
        }
    }
    return true;
}

void Channel::decodeLoop() {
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
            decoderWaiting_ = true;
            // Room for a chunk is lacking only with more than kMaxWakeFrames
            // in the ring: deliver() has raised the output already.
            wake_.wait(lock, [&] {
                return quit_.load(std::memory_order_acquire) || timeline_.seekPending() ||
                       (!atEnd && timeline_.roomFor(kChunkFrames));
            });
            decoderWaiting_ = false;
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
        if (!deliver(buffer, generation)) continue;
        if (status != DecodeStatus::Ok) {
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

void Channel::endLocked() {
    timeline_.decoderEnded();
    raiseDemandLocked();
}

void Channel::raiseDemandLocked() {
    // The decode thread of an address may outlive stop(), and the engine
    // that owns the signal with it; stop() sets quit_ before it takes the
    // mutex, so under the mutex with quit_ false the signal is alive.
    if (!quit_.load(std::memory_order_acquire)) demand_->raise();
}

void Channel::failLocked(DWORD why) {
    timeline_.decoderGaveUp(why);
    // stop() sets quit_ before it takes the mutex, and the engine, which
    // owns the dispatcher, outlives every stop(): under the mutex with quit_
    // false, the dispatcher is alive.
    if (!quit_.load(std::memory_order_acquire) && failureNotice_ != nullptr) failureNotice_->wake();
}

// --- Library calls -----------------------------------------------------

int Channel::play(bool restart) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const int result = timeline_.play(restart);
        if (result != BASS_OK) return result;
    }
    wake_.notify_all();  // a restart gave the decoder a seek
    demand_->raise();
    return BASS_OK;
}

int Channel::pause() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeline_.pause();
}

DWORD Channel::activity(std::uint64_t played) {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeline_.activity(played);
}

int Channel::seek(std::uint64_t frame) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const int result = timeline_.seek(frame);
        if (result != BASS_OK) return result;
    }
    wake_.notify_all();  // the decoder takes the target
    return BASS_OK;
}

std::uint64_t Channel::position(std::uint64_t played) {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeline_.position(played);
}

std::int64_t Channel::length() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeline_.length();
}

bool Channel::endHeard(std::uint64_t played) {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeline_.endHeard(played);
}

DWORD Channel::failure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeline_.failure();
}

FfmpegTags Channel::sourceTags() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sourceTags_;
}

bool Channel::setAttribute(DWORD attrib, float value) {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeline_.setAttribute(attrib, value);
}

bool Channel::attribute(DWORD attrib, float* value, std::uint64_t played) {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeline_.attribute(attrib, value, played);
}

void Channel::slideVolume(float to, std::uint64_t frames, std::uint64_t played) {
    std::lock_guard<std::mutex> lock(mutex_);
    timeline_.slideVolume(to, frames, played);
}

bool Channel::volumeSliding() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeline_.volumeSliding();
}

bool Channel::addSync(Sync sync) {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeline_.addSync(sync);
}

bool Channel::removeSync(HSYNC sync) {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeline_.removeSync(sync);
}

bool Channel::hasSyncOfType(DWORD type) {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeline_.hasSyncOfType(type);
}

bool Channel::hasSync(HSYNC sync) {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeline_.hasSync(sync);
}

void Channel::heardSamples(std::uint64_t played, std::uint64_t rendered, float* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    timeline_.heardSamples(played, rendered, out);
}

// --- Output thread -----------------------------------------------------

Demand Channel::demand(std::uint64_t rendered, std::size_t block, std::size_t wake, bool* endMarked) {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeline_.demand(rendered, block, wake, endMarked);
}

bool Channel::mix(float* out, std::size_t frames, std::uint64_t mixStart, bool* blank, MixExtent* extent) {
    bool signal = false;
    bool wakeDecoder = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signal = timeline_.mix(out, frames, mixStart, blank, extent);
        // Room for the decoder, which is woken outside the lock.
        wakeDecoder = decoderWaiting_ && timeline_.wantsFrames();
    }
    if (wakeDecoder) wake_.notify_one();
    return signal;
}

void Channel::rewind(std::uint64_t frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    timeline_.rewind(frame);
}

DWORD Channel::takeHandOff(std::uint64_t upTo, std::uint64_t* at) {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeline_.takeHandOff(upTo, at);
}

bool Channel::startAt(std::uint64_t at) {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeline_.startAt(at);
}

bool Channel::takeReset() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeline_.takeReset();
}

// --- Joining the next stream -------------------------------------------

int Channel::setSuccessor(DWORD next) {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeline_.setSuccessor(next);
}

bool Channel::hasSuccessor() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeline_.hasSuccessor();
}

bool Channel::queueable() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeline_.queueable();
}

DWORD Channel::takeSuccessor(std::uint64_t played, bool* started, bool* heard) {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeline_.takeSuccessor(played, started, heard);
}

void Channel::takeBackStart() {
    std::lock_guard<std::mutex> lock(mutex_);
    timeline_.takeBackStart();
}

// --- Callback thread ---------------------------------------------------

bool Channel::releaseSyncHold() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeline_.releaseSyncHold();
}

void Channel::collectDue(std::uint64_t played, std::vector<SyncCall>& due, std::chrono::nanoseconds& wait) {
    using std::chrono::nanoseconds;
    std::uint64_t next = UINT64_MAX;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timeline_.collectDue(played, due, &next);
    }
    if (next == UINT64_MAX) return;
    // The output frame of the next look, as time at the output's rate.
    const auto until = nanoseconds(
        static_cast<std::int64_t>(static_cast<double>(next - played) * 1e9 / static_cast<double>(rate)));
    wait = std::min(wait, std::max<nanoseconds>(until, std::chrono::milliseconds(1)));
}

}  // namespace halyard::audio
