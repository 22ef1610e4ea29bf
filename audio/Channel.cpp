/*
 * Serialises the threads that share one stream: nearly every method takes the channel's mutex and
 * passes the call to the timeline, which keeps the state, or to the decode worker. Where a change
 * concerns another thread, as in play(), seek() and mix(), it is made in an inner scope and the
 * signal follows after the lock is released, so the woken thread does not run straight into it. A
 * channel is opened or given its address first, then started; from there frames flow from the
 * worker through the timeline into mix().
 */
#include "audio/Channel.h"

#include <algorithm>

namespace halyard::audio {

// The worker keeps working with mutex_ and timeline_, which are declared before it and so exist by
// the time it is built.
Channel::Channel(DWORD h, int r, DemandSignal* demand)
    : handle(h), rate(r), timeline_(h), worker_(r, mutex_, timeline_, demand), demand_(demand) {}

Channel::~Channel() {
    // This runs even when the owner has already stopped the channel, so the worker's stop() has to
    // accept a second call.
    stop();
}

bool Channel::openFile(const std::string& path, int* error) {
    return worker_.openFile(path, error);
}

void Channel::start(std::string address, UrlAccess access) {
    // An empty address means a file that openFile() has already opened. Its worker gets no
    // reference to the channel, since stop() joins that thread before the channel goes.
    if (address.empty()) {
        worker_.start(nullptr, {}, {});
        return;
    }
    {
        // Marked as an address before the thread exists, so the decode thread finds the timeline
        // already set up.
        std::lock_guard<std::mutex> lock(mutex_);
        timeline_.setAddress();
    }
    // The reference keeps the channel alive for a thread that stop() may leave behind.
    // shared_from_this() needs an existing std::shared_ptr owner, so this cannot be called from a
    // constructor.
    worker_.start(shared_from_this(), std::move(address), std::move(access));
}

void Channel::startFile(std::string path) {
    worker_.startFile(shared_from_this(), std::move(path));
}

void Channel::stop() {
    worker_.stop();
}

// --- Library calls -----------------------------------------------------

int Channel::play(bool restart) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const int result = timeline_.play(restart);
        // A refused play() returns here and wakes neither the decoder nor the output.
        if (result != BASS_OK) return result;
    }
    worker_.wake();  // a restart gave the decoder a seek
    demand_->raise();
    return BASS_OK;
}

int Channel::pause() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeline_.pause();
}

// `played` is the output's frame counter, which the caller reads before the lock is taken.
DWORD Channel::activity(std::uint64_t played) {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeline_.activity(played);
}

int Channel::seek(std::uint64_t frame) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const int result = timeline_.seek(frame);
        // A refused seek leaves no target, so there is nothing to wake the decoder for.
        if (result != BASS_OK) return result;
    }
    worker_.wake();  // the decoder takes the target
    return BASS_OK;
}

std::uint64_t Channel::position(std::uint64_t played) {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeline_.position(played);
}

// A negative value means that the length is not known.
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

bool Channel::reconnecting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeline_.reconnecting();
}

// Returned by value: the copy is made under the lock, so the caller can read it while the decode
// thread goes on.
FfmpegTags Channel::sourceTags() {
    std::lock_guard<std::mutex> lock(mutex_);
    return worker_.sourceTagsLocked();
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

// `out` must have room for kSpectrumFrames samples.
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
        wakeDecoder = worker_.sleepingLocked() && timeline_.wantsFrames();
    }
    // Decided under the same lock as the mix, so the decoder is woken only if it was asleep and
    // the ring had room after these frames were taken.
    if (wakeDecoder) worker_.wakeForRoom();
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
    // UINT64_MAX stands for "nothing to come". If the timeline leaves it so, `wait` stays as the
    // caller passed it.
    std::uint64_t next = UINT64_MAX;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timeline_.collectDue(played, due, &next);
    }
    if (next == UINT64_MAX) return;
    // The output frame of the next look, as time at the output's rate.
    const auto until = nanoseconds(
        static_cast<std::int64_t>(static_cast<double>(next - played) * 1e9 / static_cast<double>(rate)));
    // Takes the smaller value, so a caller that passes one `wait` through several channels ends up
    // with the soonest. At 44100 Hz, 22050 frames ahead give 500 ms; 10 frames give about 0.23 ms,
    // raised to 1 ms so that the callback thread does not spin.
    wait = std::min(wait, std::max<nanoseconds>(until, std::chrono::milliseconds(1)));
}

}  // namespace halyard::audio
