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

Channel::Channel(DWORD h, int r, DemandSignal* demand) : handle(h), rate(r), demand_(demand) {}

Channel::~Channel() { stop(); }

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
    ring_.write(buffer.data(), buffer.size() / 2);
    hadData_ = true;
    containerLength_ = decoder->durationFrames();
    seekable_ = decoder->seekable();
    if (status != DecodeStatus::Ok) {
        decoderEnded_ = true;
        exactLength_ = static_cast<std::int64_t>(decoder->position());
    }
    decoder_ = std::move(decoder);
    return true;
}

void Channel::start(std::string address, UrlAccess access) {
    bool isUrl;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        url_ = !address.empty();
        if (url_) seekable_ = false;
        isUrl = url_;
    }
    if (isUrl) {
        // The thread keeps its channel alive for as long as it runs.
        thread_ = std::thread([self = shared_from_this(), a = std::move(address), p = std::move(access)]() mutable {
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
        isUrl = url_;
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
            decoderEnded_ = true;
            failLocked(error == BASS_ERROR_NOTAVAIL ? HALYARD_FAILURE_NO_DECODER
                       : error == BASS_ERROR_FORMAT ? HALYARD_FAILURE_NOT_AUDIO
                                                    : HALYARD_FAILURE_FILE_OPEN);
            raiseDemandLocked();
            return;
        }
        bool raise = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (outputWaiting_) {
                outputWaiting_ = false;
                raise = true;
            }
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
            decoderEnded_ = true;
            failLocked(why);
            raiseDemandLocked();  // its end comes at once
            return;
        }
        containerLength_ = decoder->durationFrames();
        seekable_ = decoder->seekable();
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
        if (quit_.load(std::memory_order_acquire) || seekGeneration_ != generation) return false;
        if (frames.inLentRun()) {
            // Decoded in place, after the ring's last frame, which only a
            // seek (a new generation) moves.
            if (!ring_.commit(frames.data(), total)) return false;
            done = total;
        } else {
            done += ring_.write(frames.data() + done * 2, total - done);
        }
        hadData_ = true;
        if (awaitingSeek_) {
            awaitingSeek_ = false;
            resetWanted_ = silentWhileSeeking_;
            silentWhileSeeking_ = false;
            outputWaiting_ = true;  // raised below, however few they are
            wakeFrames_ = 0;
        }
        // An output waiting for this channel's frames may go on once there
        // are as many as it asked for, and before the decoder sleeps for room
        // whatever it asked (which the ring may not hold besides what was read).
        if (outputWaiting_ && (ring_.size() >= wakeFrames_ || done < total)) {
            outputWaiting_ = false;
            demand_->raise();
        }
        if (done < total) {
            const std::size_t want = std::min(total - done, kChunkFrames);
            decoderWaiting_ = true;
            wake_.wait(lock, [&] {
                return quit_.load(std::memory_order_acquire) || seekGeneration_ != generation || ring_.room() >= want;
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
        atEnd = decoderEnded_;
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
                return quit_.load(std::memory_order_acquire) || seekPending_ ||
                       (!atEnd && ring_.room() >= kChunkFrames);
            });
            decoderWaiting_ = false;
            if (quit_.load(std::memory_order_acquire)) return;
            if (seekPending_) {
                doSeek = true;
                target = seekTarget_;
                seekPending_ = false;
            }
            generation = seekGeneration_;
            run = ring_.freeRun(&runFrames);
        }
        if (doSeek) {
            atEnd = !decoder_->seek(target);
            if (atEnd) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (generation == seekGeneration_) endLocked();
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
            if (generation == seekGeneration_) {
                endLocked();  // its last frames are all there
                // An address that opened but never gave a frame has failed.
                if (url_ && !hadData_) failLocked(decoder_->failureWithoutAudio());
                if (status == DecodeStatus::End && exactLength_ < 0 && decoder_->positionKnown())
                    exactLength_ = static_cast<std::int64_t>(decoder_->position());
                // A seek past the end of a stream of unknown length lands on
                // its end once that is known.
                const auto end = static_cast<std::uint64_t>(exactLength_);
                if (exactLength_ >= 0 && markCount_ == 0 && ring_.size() == 0 && readPosition_ > end) {
                    readPosition_ = end;
                    basePosition_ = end;
                }
            }
        }
    }
}

void Channel::endLocked() {
    decoderEnded_ = true;
    awaitingSeek_ = false;
    silentWhileSeeking_ = false;
    outputWaiting_ = false;
    raiseDemandLocked();
}

void Channel::raiseDemandLocked() {
    // The decode thread of an address may outlive stop(), and the engine
    // that owns the signal with it; stop() sets quit_ before it takes the
    // mutex, so under the mutex with quit_ false the signal is alive.
    if (!quit_.load(std::memory_order_acquire)) demand_->raise();
}

void Channel::failLocked(DWORD why) {
    failure_ = why;
    // stop() sets quit_ before it takes the mutex, and the engine, which
    // owns the dispatcher, outlives every stop(): under the mutex with quit_
    // false, the dispatcher is alive.
    if (!quit_.load(std::memory_order_acquire) && failureNotice_ != nullptr) failureNotice_->wake();
}

void Channel::requestSeekLocked(std::uint64_t frame) {
    ring_.clear();
    readPosition_ = frame;
    audibleEnd_ = frame;
    basePosition_ = frame;
    markCount_ = 0;
    endMarked_ = false;
    ended_ = false;
    decoderEnded_ = false;
    seekPending_ = true;
    seekTarget_ = frame;
    ++seekGeneration_;
    awaitingSeek_ = true;
    silentWhileSeeking_ = false;
    resetWanted_ = false;
}

std::uint64_t Channel::heardPositionLocked(std::uint64_t played) const {
    std::uint64_t pos = basePosition_;
    for (std::size_t i = 0; i < markCount_; ++i) {
        const Mark& m = marks_[i];
        if (played <= m.mixStart) break;
        const std::uint64_t d = std::min(played - m.mixStart, m.frames);
        pos = m.position + d;
        if (d < m.frames) break;
    }
    return pos;
}

void Channel::addMarkLocked(std::uint64_t mixStart, std::uint64_t position, std::uint64_t frames) {
    if (frames == 0) return;
    if (markCount_ > 0) {
        Mark& last = marks_[markCount_ - 1];
        if (last.mixStart + last.frames == mixStart && last.position + last.frames == position) {
            last.frames += frames;
            return;
        }
    }
    if (markCount_ == kMaxMarks) {
        basePosition_ = marks_[0].position + marks_[0].frames;
        std::move(marks_.begin() + 1, marks_.end(), marks_.begin());
        --markCount_;
    }
    marks_[markCount_++] = Mark{mixStart, position, frames};
}

std::int64_t Channel::lengthLocked() const { return exactLength_ >= 0 ? exactLength_ : containerLength_; }

// --- Library calls -----------------------------------------------------

int Channel::play(bool restart) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failure_ != HALYARD_FAILURE_NONE) return BASS_ERROR_NOTAVAIL;  // it cannot play
        // Its end started the stream that follows it: a plain play does not
        // bring it back beside that one (a restart or a seek does).
        if (!restart && handedOff_) return BASS_ERROR_ALREADY;
        everPlayed_ = true;
        if (restart || ended_) {
            // An ended stream plays again from its start.
            if (!seekable_) return BASS_ERROR_NOTAVAIL;
            requestSeekLocked(0);
        }
        state_ = PlayState::Playing;
    }
    wake_.notify_all();
    demand_->raise();
    return BASS_OK;
}

int Channel::pause() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == PlayState::Paused) return BASS_ERROR_ALREADY;
    if (state_ != PlayState::Playing || ended_) return BASS_ERROR_NOTAVAIL;
    state_ = PlayState::Paused;
    return BASS_OK;
}

DWORD Channel::activity(std::uint64_t played) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_ != HALYARD_FAILURE_NONE) return BASS_ACTIVE_STOPPED;
    switch (state_) {
        case PlayState::Paused:
            return BASS_ACTIVE_PAUSED;
        case PlayState::Stopped:
            return BASS_ACTIVE_STOPPED;
        case PlayState::Playing:
            break;
    }
    if (ended_ || (endMarked_ && played >= endMixFrame_)) return BASS_ACTIVE_STOPPED;
    if (url_ && ring_.size() == 0 && !decoderEnded_ && !endMarked_) return BASS_ACTIVE_STALLED;
    return BASS_ACTIVE_PLAYING;
}

int Channel::seek(std::uint64_t frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!seekable_) return BASS_ERROR_NOTAVAIL;
    const std::int64_t len = lengthLocked();
    if (len >= 0 && frame > static_cast<std::uint64_t>(len)) return BASS_ERROR_POSITION;
    requestSeekLocked(frame);
    lock.unlock();
    wake_.notify_all();
    return BASS_OK;
}

std::uint64_t Channel::position(std::uint64_t played) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t heard = heardPositionLocked(played);
    // Never past the end (a length from the container may be short of what
    // the decoder gives).
    const std::int64_t len = lengthLocked();
    return len >= 0 ? std::min(heard, static_cast<std::uint64_t>(len)) : heard;
}

std::int64_t Channel::length() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lengthLocked();
}

bool Channel::endHeard(std::uint64_t played) {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_ || (endMarked_ && played >= endMixFrame_);
}

DWORD Channel::failure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

FfmpegTags Channel::sourceTags() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sourceTags_;
}

bool Channel::setAttribute(DWORD attrib, float value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (attrib == BASS_ATTRIB_VOL) {
        volume_ = std::clamp(value, 0.0f, 1.0f);
        // Ends a running slide; its sync does not fire.
        sliding_ = false;
        slideEndRendered_ = false;
    } else if (attrib == BASS_ATTRIB_PAN) {
        pan_ = std::clamp(value, -1.0f, 1.0f);
    } else if (attrib == HALYARD_ATTRIB_REPLAYGAIN) {
        replayGain_ = std::clamp(value, 0.0f, HALYARD_REPLAYGAIN_MAX);
    } else {
        return false;
    }
    return true;
}

bool Channel::attribute(DWORD attrib, float* value, std::uint64_t played) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (attrib == BASS_ATTRIB_VOL)
        *value = heardVolumeLocked(played);
    else if (attrib == BASS_ATTRIB_PAN)
        *value = pan_;
    else if (attrib == HALYARD_ATTRIB_REPLAYGAIN)
        *value = replayGain_;
    else
        return false;
    return true;
}

void Channel::slideVolume(float to, std::uint64_t frames, std::uint64_t played) {
    std::lock_guard<std::mutex> lock(mutex_);
    // From the volume heard now (a slide may be running).
    volume_ = heardVolumeLocked(played);
    slideFrom_ = volume_;
    slideTo_ = std::clamp(to, 0.0f, 1.0f);
    slideStart_ = played;
    slideFrames_ = std::max<std::uint64_t>(1, frames);
    sliding_ = true;
    slideEndRendered_ = false;
}

float Channel::heardVolumeLocked(std::uint64_t played) const {
    // That of the last frame heard; before a slide's first, where it starts.
    return sliding_ && played <= slideStart_ ? slideFrom_ : volumeAtLocked(played - 1);
}

float Channel::volumeAtLocked(std::uint64_t frame) const {
    if (!sliding_) return volume_;
    if (frame < slideStart_) return slideFrom_;
    // The slide's first frame is already one step along; its last, the
    // slideFrames_-th, is at the target.
    const std::uint64_t done = frame - slideStart_ + 1;
    if (done >= slideFrames_) return slideTo_;
    return slideFrom_ + (slideTo_ - slideFrom_) *
                            static_cast<float>(static_cast<double>(done) / static_cast<double>(slideFrames_));
}

bool Channel::volumeSliding() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sliding_;
}

bool Channel::addSync(Sync sync) {
    std::lock_guard<std::mutex> lock(mutex_);
    const DWORD type = sync.type & ~BASS_SYNC_ONETIME;
    sync.late = type == BASS_SYNC_END && ended_ && hadData_;
    syncs_.push_back(sync);
    return sync.late || (type == HALYARD_SYNC_FAILURE && failure_ != HALYARD_FAILURE_NONE);
}

bool Channel::removeSync(HSYNC sync) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(syncs_.begin(), syncs_.end(), [&](const Sync& s) { return s.handle == sync; });
    if (it == syncs_.end()) return false;
    syncs_.erase(it);
    return true;
}

bool Channel::hasSyncOfType(DWORD type) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(syncs_.begin(), syncs_.end(),
                       [&](const Sync& s) { return (s.type & ~BASS_SYNC_ONETIME) == type; });
}

bool Channel::hasSync(HSYNC sync) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(syncs_.begin(), syncs_.end(), [&](const Sync& s) { return s.handle == sync; });
}

void Channel::recordHistoryLocked(const float* s, std::size_t n, std::size_t frames, std::uint64_t mixStart) {
    // In at most two runs, each a loop the compiler vectorises.
    constexpr std::size_t mask = kHistoryFrames - 1;
    for (std::size_t done = 0; done < frames;) {
        const std::size_t at = (mixStart + done) & mask;
        const std::size_t run = std::min(frames - done, kHistoryFrames - at);
        float* h = history_.data() + at;
        const std::size_t sound = done < n ? std::min(run, n - done) : 0;
        if (sound > 0) {
            // After the ReplayGain factor, before the volume.
            const float* from = s + 2 * done;
            const float g = 0.5f * replayGain_;
            for (std::size_t i = 0; i < sound; ++i) h[i] = g * (from[2 * i] + from[2 * i + 1]);
        }
        std::fill(h + sound, h + run, 0.0f);
        done += run;
    }
}

void Channel::heardSamples(std::uint64_t played, std::uint64_t rendered, float* out) {
    std::fill(out, out + kSpectrumFrames, 0.0f);
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != PlayState::Playing || ended_) return;
    constexpr std::uint64_t mask = kHistoryFrames - 1;
    // The oldest frame the history still holds, and none not yet rendered.
    const std::uint64_t oldest = rendered > kHistoryFrames ? rendered - kHistoryFrames : 0;
    const std::uint64_t end = std::min(played, rendered);
    const std::uint64_t begin = std::max<std::uint64_t>(end >= kSpectrumFrames ? end - kSpectrumFrames : 0, oldest);
    std::size_t i = kSpectrumFrames - static_cast<std::size_t>(end > begin ? end - begin : 0);
    // In at most two runs: to the history's end, and on from its start.
    for (std::uint64_t frame = begin; frame < end;) {
        const std::size_t at = static_cast<std::size_t>(frame & mask);
        const std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(end - frame, kHistoryFrames - at));
        std::copy_n(history_.data() + at, run, out + i);
        i += run;
        frame += run;
    }
}

// --- Output thread -----------------------------------------------------

Demand Channel::demand(std::uint64_t rendered, std::size_t block, std::size_t wake, bool* endMarked) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != PlayState::Playing || ended_) return Demand::Idle;
    if (endMarked_) return Demand::Waiting;  // its end is still to be heard
    // A slide's end has been rendered and is still to be heard, or its
    // syncs have not run yet: an untimed output waits for them (one may
    // pause the channel) instead of racing ahead.
    if (syncHold_ || slideEndRendered_) return Demand::Waiting;
    if (decoderEnded_ && ring_.size() == 0) {
        // Nothing left to render: its end is the frame rendered next.
        endMarked_ = true;
        endMixFrame_ = rendered;
        *endMarked = true;
        return Demand::Waiting;
    }
    // A full block of frames to give, or its last frames; else it waits for
    // its decoder, and an untimed output waits with it instead of writing
    // silence into the middle of the stream.
    if (ring_.size() >= block || decoderEnded_) return Demand::Play;
    outputWaiting_ = true;
    wakeFrames_ = url_ ? 0 : std::min(wake, kMaxWakeFrames);
    return Demand::Waiting;
}

bool Channel::mix(float* out, std::size_t frames, std::uint64_t mixStart, bool* blank, MixExtent* extent) {
    bool signal = false;
    bool wakeDecoder = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != PlayState::Playing || endMarked_) return false;
        if (startedAtFrame_ && mixStart < startFrame_) {
            // Started by the end of the channel before it: nothing of this one
            // before the frame after that one's last.
            const std::uint64_t skip = startFrame_ - mixStart;
            if (skip >= frames) return false;
            if (*blank) std::fill(out, out + 2 * skip, 0.0f);
            out += 2 * skip;
            frames -= static_cast<std::size_t>(skip);
            mixStart = startFrame_;
        }
        // Mixed from where the frames lie in the ring (one run, or two where
        // they wrap), and taken out after.
        const FrameRing::Runs runs = ring_.peek(frames);
        const std::size_t n = runs.firstFrames + runs.secondFrames;

        recordHistoryLocked(runs.first, runs.firstFrames, runs.firstFrames, mixStart);
        recordHistoryLocked(runs.second, runs.secondFrames, frames - runs.firstFrames, mixStart + runs.firstFrames);

        // Balance: the far side is attenuated linearly to 0 at full pan. The
        // ReplayGain factor comes before the volume and is part of each
        // side's gain (1 at unity, so the samples are copied untouched).
        const float left = (pan_ > 0.0f ? 1.0f - pan_ : 1.0f) * replayGain_;
        const float right = (pan_ < 0.0f ? 1.0f + pan_ : 1.0f) * replayGain_;
        const std::uint64_t rampEnd = slideStart_ + slideFrames_;
        // The volume follows a running slide frame by frame.
        const bool ramp = sliding_ && mixStart < rampEnd;
        const float v = sliding_ ? slideTo_ : volume_;
        const float gainLeft = v * left;
        const float gainRight = v * right;
        std::size_t audible = 0;  // in a slide: frames up to the last one above volume 0
        // Puts `count` frames from `s` at frame `at` of the piece: added to
        // what is there, or in its place while the piece is blank.
        const auto put = [&](auto assign, const float* s, std::size_t count, std::size_t at) {
            float* o = out + 2 * at;
            const auto store = [&](std::size_t i, float value) {
                if constexpr (decltype(assign)::value)
                    o[i] = value;
                else
                    o[i] += value;
            };
            if (ramp) {
                for (std::size_t i = 0; i < count; ++i) {
                    const float g = volumeAtLocked(mixStart + at + i);
                    store(2 * i, s[2 * i] * g * left);
                    store(2 * i + 1, s[2 * i + 1] * g * right);
                    if (g > 0.0f) audible = at + i + 1;
                }
            } else if (gainLeft == 1.0f && gainRight == 1.0f) {
                if constexpr (decltype(assign)::value) {
                    if (count > 0) std::memcpy(o, s, count * 2 * sizeof(float));
                } else {
                    for (std::size_t i = 0; i < 2 * count; ++i) o[i] += s[i];
                }
            } else {
                for (std::size_t i = 0; i < count; ++i) {
                    store(2 * i, s[2 * i] * gainLeft);
                    store(2 * i + 1, s[2 * i + 1] * gainRight);
                }
            }
        };
        if (*blank) {
            put(std::true_type{}, runs.first, runs.firstFrames, 0);
            put(std::true_type{}, runs.second, runs.secondFrames, runs.firstFrames);
            std::fill(out + 2 * n, out + 2 * frames, 0.0f);  // silence where it has no frames
            *blank = false;
        } else {
            put(std::false_type{}, runs.first, runs.firstFrames, 0);
            put(std::false_type{}, runs.second, runs.secondFrames, runs.firstFrames);
        }
        ring_.skip(n);
        if (ramp) {
            if (audible > 0) audibleEnd_ = readPosition_ + audible;
        } else if (n > 0 && v > 0.0f) {
            audibleEnd_ = readPosition_ + n;
        }
        if (sliding_ && !slideEndRendered_ && mixStart + frames >= rampEnd) {
            // Its end is rendered (or was already past: a device that could
            // not take back what it held): the callback thread times when it
            // is heard.
            slideEndRendered_ = true;
            signal = true;
        }
        // Silence in the place of a seek's first frames.
        if (awaitingSeek_ && n < frames) silentWhileSeeking_ = true;
        addMarkLocked(mixStart, readPosition_, n);
        readPosition_ += n;
        if (n > 0) extent->soundEnd = std::max(extent->soundEnd, mixStart + n);
        if (n < frames && ring_.size() == 0 && decoderEnded_) {
            endMarked_ = true;
            endMixFrame_ = mixStart + n;
            extent->ended = true;
            signal = true;
        }
        wakeDecoder = decoderWaiting_ && ring_.size() < ring_.capacity() / 2;
    }
    if (wakeDecoder) wake_.notify_one();
    return signal;
}

void Channel::rewind(std::uint64_t frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    // What the output had rendered in the place of a seek's first frames is
    // dropped with the rest, and so may be a slide's end.
    silentWhileSeeking_ = false;
    if (slideEndRendered_ && frame < slideStart_ + slideFrames_) slideEndRendered_ = false;
    if (startedAtFrame_) {
        if (frame < startFrame_) {
            // Its start was dropped unheard with the end of the channel before
            // it, which mixes that end again and starts this one again there.
            state_ = PlayState::Stopped;
            startedAtFrame_ = false;
            everPlayed_ = false;
        } else if (frame > startFrame_) {
            startedAtFrame_ = false;  // its start has been heard
        }
    }
    if (ended_) return;
    if (endMarked_) {
        if (endMixFrame_ <= frame) return;  // played to its end; only silence was dropped
        endMarked_ = false;  // its last frames come again
        handedOff_ = false;  // and so does the start of its successor
    }
    std::uint64_t target = heardPositionLocked(frame);
    // A pause after a fade: the frames played at volume 0 since the sound
    // stopped were silence; they are played again after the resume, as far
    // as the ring still holds them.
    if (state_ == PlayState::Paused && audibleEnd_ < target && readPosition_ - audibleEnd_ <= ring_.behind())
        target = audibleEnd_;
    if (target < readPosition_) readPosition_ -= ring_.unread(static_cast<std::size_t>(readPosition_ - target));
    basePosition_ = readPosition_;
    markCount_ = 0;
}

DWORD Channel::takeHandOff(std::uint64_t upTo, std::uint64_t* at) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (successor_ == 0 || handedOff_ || !endMarked_ || ended_ || endMixFrame_ > upTo) return 0;
    handedOff_ = true;
    *at = endMixFrame_;
    return successor_;
}

bool Channel::startAt(std::uint64_t at) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_ != HALYARD_FAILURE_NONE || state_ != PlayState::Stopped || ended_ || everPlayed_) return false;
    everPlayed_ = true;
    state_ = PlayState::Playing;
    startedAtFrame_ = true;
    startFrame_ = at;
    // Its frames so far are its first ones; none was mixed.
    basePosition_ = readPosition_;
    markCount_ = 0;
    return true;
}

bool Channel::takeReset() {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool wanted = resetWanted_;
    resetWanted_ = false;
    return wanted;
}

// --- Joining the next stream -------------------------------------------

int Channel::setSuccessor(DWORD next) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (next != 0 && (endMarked_ || ended_)) return BASS_ERROR_ALREADY;
    successor_ = next;
    handedOff_ = false;
    return BASS_OK;
}

bool Channel::hasSuccessor() {
    std::lock_guard<std::mutex> lock(mutex_);
    return successor_ != 0;
}

bool Channel::queueable() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !everPlayed_ && state_ == PlayState::Stopped;
}

DWORD Channel::takeSuccessor(std::uint64_t played, bool* started, bool* heard) {
    std::lock_guard<std::mutex> lock(mutex_);
    const DWORD next = successor_;
    *started = next != 0 && handedOff_;
    *heard = *started && (ended_ || played >= endMixFrame_);
    if (*heard) return next;  // done: nothing to undo
    successor_ = 0;
    handedOff_ = false;
    return next;
}

void Channel::takeBackStart() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!startedAtFrame_) return;
    // The output's reset (asked by the caller) gives what was mixed of this
    // channel back to its ring: rewind() from a frame before startFrame_.
    state_ = PlayState::Stopped;
    everPlayed_ = false;
}

// --- Callback thread ---------------------------------------------------

bool Channel::releaseSyncHold() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!syncHold_) return false;
    syncHold_ = false;
    return true;
}

void Channel::collectLocked(DWORD type, std::vector<SyncCall>& due, DWORD data, bool allOnce, std::uint64_t at) {
    for (auto it = syncs_.begin(); it != syncs_.end();) {
        if ((it->type & ~BASS_SYNC_ONETIME) == type) {
            const bool oneTime = allOnce || (it->type & BASS_SYNC_ONETIME) != 0;
            due.push_back(SyncCall{handle, it->handle, oneTime, it->proc, it->user, data, at});
            if (oneTime) {
                it = syncs_.erase(it);
                continue;
            }
        }
        ++it;
    }
}

template <class LowerWait>
void Channel::collectNearEndLocked(std::uint64_t played, std::vector<SyncCall>& due, const LowerWait& lowerWait) {
    if (state_ != PlayState::Playing || ended_ || failure_ != HALYARD_FAILURE_NONE) return;
    const std::int64_t len = lengthLocked();
    if (len < 0) return;
    const std::uint64_t position = heardPositionLocked(played);
    for (auto it = syncs_.begin(); it != syncs_.end();) {
        if ((it->type & ~BASS_SYNC_ONETIME) != HALYARD_SYNC_NEAR_END) {
            ++it;
            continue;
        }
        const auto length = static_cast<std::uint64_t>(len);
        const std::uint64_t at = length > it->frames ? length - it->frames : 0;
        if (position >= at) {
            due.push_back(SyncCall{handle, it->handle, true, it->proc, it->user, 0, played});
            it = syncs_.erase(it);
            continue;
        }
        lowerWait(played + (at - position));  // heard then, playing on
        ++it;
    }
}

void Channel::collectDue(std::uint64_t played, std::vector<SyncCall>& due, std::chrono::nanoseconds& wait) {
    using std::chrono::nanoseconds;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto lowerWait = [&](std::uint64_t frame) {
        const auto until = nanoseconds(
            static_cast<std::int64_t>(static_cast<double>(frame - played) * 1e9 / static_cast<double>(rate)));
        wait = std::min(wait, std::max<nanoseconds>(until, std::chrono::milliseconds(1)));
    };
    // A channel fails once: its failure syncs fire once, also those set
    // after it failed.
    if (failure_ != HALYARD_FAILURE_NONE) collectLocked(HALYARD_SYNC_FAILURE, due, failure_, true);
    if (startedAtFrame_ && played > startFrame_) startedAtFrame_ = false;  // its start has been heard
    collectNearEndLocked(played, due, lowerWait);
    if (slideEndRendered_) {
        const std::uint64_t rampEnd = slideStart_ + slideFrames_;
        if (played >= rampEnd) {
            // The slide's last frame has been heard.
            volume_ = slideTo_;
            sliding_ = false;
            slideEndRendered_ = false;
            syncHold_ = true;
            collectLocked(BASS_SYNC_SLIDE, due, 0, false, rampEnd);
        } else {
            lowerWait(rampEnd);
        }
    }
    if (ended_) {
        // End syncs set after the end: due once, now.
        for (auto it = syncs_.begin(); it != syncs_.end();) {
            if (!it->late) {
                ++it;
                continue;
            }
            due.push_back(SyncCall{handle, it->handle, true, it->proc, it->user, 0, endMixFrame_});
            it = syncs_.erase(it);
        }
        return;
    }
    if (!endMarked_) return;
    if (played >= endMixFrame_) {
        // The last frame has been heard.
        ended_ = true;
        state_ = PlayState::Stopped;
        if (hadData_) collectLocked(BASS_SYNC_END, due, 0, false, endMixFrame_);
        return;
    }
    lowerWait(endMixFrame_);
}

}  // namespace halyard::audio
