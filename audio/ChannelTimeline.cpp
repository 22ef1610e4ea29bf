#include "audio/ChannelTimeline.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace halyard::audio {

// --- The source ----------------------------------------------------------

void ChannelTimeline::setAddress() {
    url_ = true;
    seekable_ = false;
}

void ChannelTimeline::setFormat(std::int64_t containerLength, bool seekable) {
    containerLength_ = containerLength;
    seekable_ = seekable;
}

// --- The decoder's side ----------------------------------------------------

void ChannelTimeline::prefill(const float* frames, std::size_t count, std::int64_t exactLength) {
    if (seekPending_) {
        // Sought while the file was opening (on its own thread): the target
        // is decoded next, unless the file does not reach it or cannot seek,
        // when it plays from its start.
        const std::int64_t len = length();
        if (seekable_ && (len < 0 || seekTarget_ <= static_cast<std::uint64_t>(len))) return;
        seekPending_ = false;
        awaitingSeek_ = false;
        readPosition_ = 0;
        audibleEnd_ = 0;
        basePosition_ = 0;
        markCount_ = 0;
    }
    ring_.write(frames, count);
    hadData_ = true;
    if (exactLength >= 0) {
        decoderEnded_ = true;
        exactLength_ = exactLength;
    }
}

ChannelTimeline::Arrival ChannelTimeline::framesArrived(const float* frames, std::size_t count,
                                                        bool inPlace) {
    Arrival arrival;
    if (inPlace) {
        // Decoded after the ring's last frame, which only a seek (a new
        // generation, whose frames the caller does not bring) moves.
        if (!ring_.commit(frames, count)) return arrival;
        arrival.taken = count;
    } else {
        arrival.taken = ring_.write(frames, count);
    }
    hadData_ = true;
    if (awaitingSeek_) {
        awaitingSeek_ = false;
        resetWanted_ = silentWhileSeeking_;
        silentWhileSeeking_ = false;
        outputWaiting_ = true;  // raised below, however few they are
        wakeFrames_ = 0;
    }
    // An output waiting for this channel's frames may go on once there are
    // as many as it asked for, and before the decoder waits for room
    // whatever it asked (which the ring may not hold besides what was read).
    if (outputWaiting_ && (ring_.size() >= wakeFrames_ || arrival.taken < count)) {
        outputWaiting_ = false;
        arrival.raiseOutput = true;
    }
    return arrival;
}

void ChannelTimeline::decoderEnded() {
    decoderEnded_ = true;
    awaitingSeek_ = false;
    silentWhileSeeking_ = false;
    outputWaiting_ = false;
}

void ChannelTimeline::decoderGaveUp(DWORD why) {
    decoderEnded_ = true;
    failure_ = why;
    reconnecting_ = false;
}

void ChannelTimeline::streamDropped(std::size_t fadeFrames) {
    reconnecting_ = true;
    seam_ = readPosition_ + ring_.size();
    seamFrames_ = fadeFrames;
    // Bounded: the callback thread takes them at its next look.
    if (reconnectNotices_.size() >= 8) reconnectNotices_.erase(reconnectNotices_.begin());
    reconnectNotices_.push_back(1);
}

void ChannelTimeline::streamBack() {
    reconnecting_ = false;
    if (reconnectNotices_.size() >= 8) reconnectNotices_.erase(reconnectNotices_.begin());
    reconnectNotices_.push_back(0);
}

float ChannelTimeline::seamGain(std::uint64_t position) const {
    if (seamFrames_ == 0) return 1.0f;
    // The last frame before the seam is one step above silence, and so is
    // the first after it; each fade reaches full gain after seamFrames_.
    const std::uint64_t distance = position < seam_ ? seam_ - position : position - seam_ + 1;
    if (distance >= seamFrames_) return 1.0f;
    return static_cast<float>(static_cast<double>(distance) / static_cast<double>(seamFrames_));
}

void ChannelTimeline::streamEnded(std::int64_t exactLength) {
    if (exactLength >= 0 && exactLength_ < 0) exactLength_ = exactLength;
    // A seek past the end of a stream of unknown length lands on its end
    // once that is known.
    const auto end = static_cast<std::uint64_t>(exactLength_);
    if (exactLength_ >= 0 && markCount_ == 0 && ring_.size() == 0 && readPosition_ > end) {
        readPosition_ = end;
        basePosition_ = end;
    }
}

bool ChannelTimeline::takeOutputWaiting() {
    const bool waiting = outputWaiting_;
    outputWaiting_ = false;
    return waiting;
}

bool ChannelTimeline::takeSeek(std::uint64_t* target) {
    if (!seekPending_) return false;
    seekPending_ = false;
    *target = seekTarget_;
    return true;
}

void ChannelTimeline::requestSeek(std::uint64_t frame) {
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

std::uint64_t ChannelTimeline::heardPosition(std::uint64_t played) const {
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

void ChannelTimeline::addMark(std::uint64_t mixStart, std::uint64_t position, std::uint64_t frames) {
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

// --- Library calls -----------------------------------------------------------

int ChannelTimeline::play(bool restart) {
    if (failure_ != HALYARD_FAILURE_NONE) return BASS_ERROR_NOTAVAIL;  // it cannot play
    // Its end started the stream that follows it: a plain play does not
    // bring it back beside that one (a restart or a seek does).
    if (!restart && handedOff_) return BASS_ERROR_ALREADY;
    everPlayed_ = true;
    if (restart || ended_) {
        // An ended stream plays again from its start.
        if (!seekable_) return BASS_ERROR_NOTAVAIL;
        requestSeek(0);
    }
    state_ = PlayState::Playing;
    return BASS_OK;
}

int ChannelTimeline::pause() {
    if (state_ == PlayState::Paused) return BASS_ERROR_ALREADY;
    if (state_ != PlayState::Playing || ended_) return BASS_ERROR_NOTAVAIL;
    state_ = PlayState::Paused;
    return BASS_OK;
}

DWORD ChannelTimeline::activity(std::uint64_t played) const {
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

int ChannelTimeline::seek(std::uint64_t frame) {
    if (!seekable_) return BASS_ERROR_NOTAVAIL;
    const std::int64_t len = length();
    if (len >= 0 && frame > static_cast<std::uint64_t>(len)) return BASS_ERROR_POSITION;
    requestSeek(frame);
    return BASS_OK;
}

std::uint64_t ChannelTimeline::position(std::uint64_t played) const {
    const std::uint64_t heard = heardPosition(played);
    // Never past the end (a length from the container may be short of what
    // the decoder gives).
    const std::int64_t len = length();
    return len >= 0 ? std::min(heard, static_cast<std::uint64_t>(len)) : heard;
}

bool ChannelTimeline::setAttribute(DWORD attrib, float value) {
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

bool ChannelTimeline::attribute(DWORD attrib, float* value, std::uint64_t played) const {
    if (attrib == BASS_ATTRIB_VOL)
        *value = heardVolume(played);
    else if (attrib == BASS_ATTRIB_PAN)
        *value = pan_;
    else if (attrib == HALYARD_ATTRIB_REPLAYGAIN)
        *value = replayGain_;
    else
        return false;
    return true;
}

void ChannelTimeline::slideVolume(float to, std::uint64_t frames, std::uint64_t played) {
    // From the volume heard now (a slide may be running).
    volume_ = heardVolume(played);
    slideFrom_ = volume_;
    slideTo_ = std::clamp(to, 0.0f, 1.0f);
    slideStart_ = played;
    slideFrames_ = std::max<std::uint64_t>(1, frames);
    sliding_ = true;
    slideEndRendered_ = false;
}

float ChannelTimeline::heardVolume(std::uint64_t played) const {
    // That of the last frame heard; before a slide's first, where it starts.
    return sliding_ && played <= slideStart_ ? slideFrom_ : volumeAt(played - 1);
}

float ChannelTimeline::volumeAt(std::uint64_t frame) const {
    if (!sliding_) return volume_;
    if (frame < slideStart_) return slideFrom_;
    // The slide's first frame is already one step along; its last, the
    // slideFrames_-th, is at the target.
    const std::uint64_t done = frame - slideStart_ + 1;
    if (done >= slideFrames_) return slideTo_;
    return slideFrom_ + (slideTo_ - slideFrom_) *
                            static_cast<float>(static_cast<double>(done) / static_cast<double>(slideFrames_));
}

bool ChannelTimeline::addSync(Sync sync) {
    const DWORD type = sync.type & ~BASS_SYNC_ONETIME;
    sync.late = type == BASS_SYNC_END && ended_ && hadData_;
    syncs_.push_back(sync);
    return sync.late || (type == HALYARD_SYNC_FAILURE && failure_ != HALYARD_FAILURE_NONE);
}

bool ChannelTimeline::removeSync(HSYNC sync) {
    auto it = std::find_if(syncs_.begin(), syncs_.end(), [&](const Sync& s) { return s.handle == sync; });
    if (it == syncs_.end()) return false;
    syncs_.erase(it);
    return true;
}

bool ChannelTimeline::hasSyncOfType(DWORD type) const {
    return std::any_of(syncs_.begin(), syncs_.end(),
                       [&](const Sync& s) { return (s.type & ~BASS_SYNC_ONETIME) == type; });
}

bool ChannelTimeline::hasSync(HSYNC sync) const {
    return std::any_of(syncs_.begin(), syncs_.end(), [&](const Sync& s) { return s.handle == sync; });
}

void ChannelTimeline::recordHistory(const float* s, std::size_t n, std::size_t frames,
                                    std::uint64_t mixStart) {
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

void ChannelTimeline::heardSamples(std::uint64_t played, std::uint64_t rendered, float* out) const {
    std::fill(out, out + kSpectrumFrames, 0.0f);
    if (state_ != PlayState::Playing || ended_) return;
    constexpr std::uint64_t mask = kHistoryFrames - 1;
    // The oldest frame the history still holds, and none not yet rendered.
    const std::uint64_t oldest = rendered > kHistoryFrames ? rendered - kHistoryFrames : 0;
    const std::uint64_t end = std::min(played, rendered);
    const std::uint64_t begin =
        std::max<std::uint64_t>(end >= kSpectrumFrames ? end - kSpectrumFrames : 0, oldest);
    std::size_t i = kSpectrumFrames - static_cast<std::size_t>(end > begin ? end - begin : 0);
    // In at most two runs: to the history's end, and on from its start.
    for (std::uint64_t frame = begin; frame < end;) {
        const std::size_t at = static_cast<std::size_t>(frame & mask);
        const std::size_t run =
            static_cast<std::size_t>(std::min<std::uint64_t>(end - frame, kHistoryFrames - at));
        std::copy_n(history_.data() + at, run, out + i);
        i += run;
        frame += run;
    }
}

// --- The output's side -------------------------------------------------------

Demand ChannelTimeline::demand(std::uint64_t rendered, std::size_t block, std::size_t wake, bool* endMarked) {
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
    // So does what is left of a connection that dropped: its frames are the
    // last ones until it is connected again.
    if (ring_.size() >= block || decoderEnded_ || (reconnecting_ && ring_.size() > 0)) return Demand::Play;
    outputWaiting_ = true;
    wakeFrames_ = url_ ? 0 : std::min(wake, kMaxWakeFrames);
    return Demand::Waiting;
}

bool ChannelTimeline::mix(float* out, std::size_t frames, std::uint64_t mixStart, bool* blank,
                          MixExtent* extent) {
    if (state_ != PlayState::Playing || endMarked_) return false;
    bool signal = false;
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

    recordHistory(runs.first, runs.firstFrames, runs.firstFrames, mixStart);
    recordHistory(runs.second, runs.secondFrames, frames - runs.firstFrames, mixStart + runs.firstFrames);

    // Balance: the far side is attenuated linearly to 0 at full pan. The
    // ReplayGain factor comes before the volume and is part of each side's
    // gain (1 at unity, so the samples are copied untouched).
    const float left = (pan_ > 0.0f ? 1.0f - pan_ : 1.0f) * replayGain_;
    const float right = (pan_ < 0.0f ? 1.0f + pan_ : 1.0f) * replayGain_;
    const std::uint64_t rampEnd = slideStart_ + slideFrames_;
    // The volume follows a running slide frame by frame.
    const bool ramp = sliding_ && mixStart < rampEnd;
    // So does the gain of the fades around a drop's seam.
    const bool seam = seamFrames_ > 0 && n > 0 && readPosition_ < seam_ + seamFrames_ &&
                      readPosition_ + n > seam_ - std::min(seam_, seamFrames_);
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
        if (ramp || seam) {
            for (std::size_t i = 0; i < count; ++i) {
                const float g = (ramp ? volumeAt(mixStart + at + i) : v) *
                                (seam ? seamGain(readPosition_ + at + i) : 1.0f);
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
        // Its end is rendered (or was already past: a device that could not
        // take back what it held): the callback thread times when it is heard.
        slideEndRendered_ = true;
        signal = true;
    }
    // Silence in the place of a seek's first frames.
    if (awaitingSeek_ && n < frames) silentWhileSeeking_ = true;
    addMark(mixStart, readPosition_, n);
    readPosition_ += n;
    if (n > 0) extent->soundEnd = std::max(extent->soundEnd, mixStart + n);
    if (n < frames && ring_.size() == 0 && decoderEnded_) {
        endMarked_ = true;
        endMixFrame_ = mixStart + n;
        extent->ended = true;
        signal = true;
    }
    return signal;
}

void ChannelTimeline::rewind(std::uint64_t frame) {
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
        endMarked_ = false;                 // its last frames come again
        handedOff_ = false;                 // and so does the start of its successor
    }
    std::uint64_t target = heardPosition(frame);
    // A pause after a fade: the frames played at volume 0 since the sound
    // stopped were silence; they are played again after the resume, as far
    // as the ring still holds them.
    if (state_ == PlayState::Paused && audibleEnd_ < target && readPosition_ - audibleEnd_ <= ring_.behind())
        target = audibleEnd_;
    if (target < readPosition_)
        readPosition_ -= ring_.unread(static_cast<std::size_t>(readPosition_ - target));
    basePosition_ = readPosition_;
    markCount_ = 0;
}

DWORD ChannelTimeline::takeHandOff(std::uint64_t upTo, std::uint64_t* at) {
    // A channel that failed (a file that did not open) never played: it has
    // no end for a successor to follow.
    if (successor_ == 0 || handedOff_ || !endMarked_ || ended_ || endMixFrame_ > upTo ||
        failure_ != HALYARD_FAILURE_NONE)
        return 0;
    handedOff_ = true;
    *at = endMixFrame_;
    return successor_;
}

bool ChannelTimeline::startAt(std::uint64_t at) {
    if (failure_ != HALYARD_FAILURE_NONE || state_ != PlayState::Stopped || ended_ || everPlayed_)
        return false;
    everPlayed_ = true;
    state_ = PlayState::Playing;
    startedAtFrame_ = true;
    startFrame_ = at;
    // Its frames so far are its first ones; none was mixed.
    basePosition_ = readPosition_;
    markCount_ = 0;
    return true;
}

bool ChannelTimeline::takeReset() {
    const bool wanted = resetWanted_;
    resetWanted_ = false;
    return wanted;
}

// --- Joining the next stream ---------------------------------------------------

int ChannelTimeline::setSuccessor(DWORD next) {
    if (next != 0 && (endMarked_ || ended_)) return BASS_ERROR_ALREADY;
    successor_ = next;
    handedOff_ = false;
    return BASS_OK;
}

DWORD ChannelTimeline::takeSuccessor(std::uint64_t played, bool* started, bool* heard) {
    const DWORD next = successor_;
    *started = next != 0 && handedOff_;
    *heard = *started && (ended_ || played >= endMixFrame_);
    if (*heard) return next;  // done: nothing to undo
    successor_ = 0;
    handedOff_ = false;
    return next;
}

void ChannelTimeline::takeBackStart() {
    if (!startedAtFrame_) return;
    // The output's reset (asked by the caller) gives what was mixed of this
    // channel back to its ring: rewind() from a frame before startFrame_.
    state_ = PlayState::Stopped;
    everPlayed_ = false;
}

// --- The callback thread's side ------------------------------------------------

bool ChannelTimeline::releaseSyncHold() {
    if (!syncHold_) return false;
    syncHold_ = false;
    return true;
}

void ChannelTimeline::collect(DWORD type, std::vector<SyncCall>& due, DWORD data, bool allOnce,
                              std::uint64_t at) {
    for (auto it = syncs_.begin(); it != syncs_.end();) {
        if ((it->type & ~BASS_SYNC_ONETIME) == type) {
            const bool oneTime = allOnce || (it->type & BASS_SYNC_ONETIME) != 0;
            due.push_back(SyncCall{handle_, it->handle, oneTime, it->proc, it->user, data, at});
            if (oneTime) {
                it = syncs_.erase(it);
                continue;
            }
        }
        ++it;
    }
}

void ChannelTimeline::collectNearEnd(std::uint64_t played, std::vector<SyncCall>& due, std::uint64_t* next) {
    if (state_ != PlayState::Playing || ended_ || failure_ != HALYARD_FAILURE_NONE) return;
    const std::int64_t len = length();
    if (len < 0) return;
    const std::uint64_t position = heardPosition(played);
    for (auto it = syncs_.begin(); it != syncs_.end();) {
        if ((it->type & ~BASS_SYNC_ONETIME) != HALYARD_SYNC_NEAR_END) {
            ++it;
            continue;
        }
        const auto length = static_cast<std::uint64_t>(len);
        const std::uint64_t at = length > it->frames ? length - it->frames : 0;
        if (position >= at) {
            due.push_back(SyncCall{handle_, it->handle, true, it->proc, it->user, 0, played});
            it = syncs_.erase(it);
            continue;
        }
        *next = std::min(*next, played + (at - position));  // heard then, playing on
        ++it;
    }
}

void ChannelTimeline::collectDue(std::uint64_t played, std::vector<SyncCall>& due, std::uint64_t* next) {
    // A channel fails once: its failure syncs fire once, also those set
    // after it failed.
    if (failure_ != HALYARD_FAILURE_NONE) collect(HALYARD_SYNC_FAILURE, due, failure_, true);
    if (titleChanged_) {
        titleChanged_ = false;
        collect(HALYARD_SYNC_TITLE, due, 0, false, played);
    }
    for (const DWORD data : reconnectNotices_) collect(HALYARD_SYNC_RECONNECT, due, data, false, played);
    reconnectNotices_.clear();
    if (startedAtFrame_ && played > startFrame_) startedAtFrame_ = false;  // its start has been heard
    collectNearEnd(played, due, next);
    if (slideEndRendered_) {
        const std::uint64_t rampEnd = slideStart_ + slideFrames_;
        if (played >= rampEnd) {
            // The slide's last frame has been heard.
            volume_ = slideTo_;
            sliding_ = false;
            slideEndRendered_ = false;
            syncHold_ = true;
            collect(BASS_SYNC_SLIDE, due, 0, false, rampEnd);
        } else {
            *next = std::min(*next, rampEnd);
        }
    }
    if (ended_) {
        // End syncs set after the end: due once, now.
        for (auto it = syncs_.begin(); it != syncs_.end();) {
            if (!it->late) {
                ++it;
                continue;
            }
            due.push_back(SyncCall{handle_, it->handle, true, it->proc, it->user, 0, endMixFrame_});
            it = syncs_.erase(it);
        }
        return;
    }
    if (!endMarked_) return;
    if (played >= endMixFrame_) {
        // The last frame has been heard.
        ended_ = true;
        state_ = PlayState::Stopped;
        if (hadData_) collect(BASS_SYNC_END, due, 0, false, endMixFrame_);
        return;
    }
    *next = std::min(*next, endMixFrame_);
}

}  // namespace halyard::audio
