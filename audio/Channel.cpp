#include "audio/Channel.h"

#include "audio/SyncDispatcher.h"

#include <pthread.h>

#include <algorithm>

namespace halyard::audio {
namespace {

// The decode thread decodes in pieces of about this many frames, and sleeps
// while the ring has less room than that.
constexpr std::size_t kChunkFrames = 8192;
// Frames decoded on the creating thread before the stream is handed out.
constexpr std::size_t kPrefillFrames = 16384;

}  // namespace

Channel::Channel(DWORD h, int r) : handle(h), rate(r) {}

Channel::~Channel() { stop(); }

bool Channel::openFile(const std::string& path, int* error) {
    auto decoder = std::make_unique<Decoder>(rate);
    if (!decoder->openFile(path, error)) return false;
    std::vector<float> buffer;
    buffer.reserve((kPrefillFrames + kChunkFrames) * 2);
    DecodeStatus status = DecodeStatus::Ok;
    while (status == DecodeStatus::Ok && buffer.size() / 2 < kPrefillFrames) status = decoder->decode(buffer);
    if (buffer.empty() && status != DecodeStatus::Ok) {
        *error = BASS_ERROR_FORMAT;  // nothing decodable in it
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex);
    ring.write(buffer.data(), buffer.size() / 2);
    hadData = true;
    containerLength = decoder->durationFrames();
    seekable = decoder->seekable();
    if (status != DecodeStatus::Ok) {
        decoderEnded = true;
        exactLength = static_cast<std::int64_t>(decoder->position());
    }
    decoder_ = std::move(decoder);
    return true;
}

void Channel::start(std::string address, std::string proxy) {
    bool isUrl;
    {
        std::lock_guard<std::mutex> lock(mutex);
        url = !address.empty();
        if (url) seekable = false;
        isUrl = url;
    }
    if (isUrl) {
        // The thread keeps its channel alive for as long as it runs.
        thread_ = std::thread([self = shared_from_this(), a = std::move(address), p = std::move(proxy)]() mutable {
            self->run(std::move(a), std::move(p));
        });
    } else {
        thread_ = std::thread([this] { run({}, {}); });
    }
}

void Channel::stop() {
    quit.store(true, std::memory_order_release);
    bool isUrl;
    {
        std::lock_guard<std::mutex> lock(mutex);
        isUrl = url;
    }
    wake.notify_all();
    if (!thread_.joinable()) return;
    if (isUrl || thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

void Channel::run(std::string address, std::string proxy) {
    pthread_setname_np(pthread_self(), "halyard-decode");
    if (!address.empty()) {
        // Connecting may take long; it happens here, interruptible by stop()
        // except inside the resolver.
        auto decoder = std::make_unique<Decoder>(rate);
        DWORD why = HALYARD_FAILURE_NONE;
        bool ok = decoder->openUrl(address, proxy, &quit, &why);
        std::lock_guard<std::mutex> lock(mutex);
        if (!ok) {
            decoderEnded = true;
            failLocked(why);
            return;
        }
        containerLength = decoder->durationFrames();
        seekable = decoder->seekable();
        decoder_ = std::move(decoder);
    }
    decodeLoop();
}

bool Channel::deliver(const std::vector<float>& frames, std::uint64_t generation) {
    const std::size_t total = frames.size() / 2;
    std::size_t done = 0;
    std::unique_lock<std::mutex> lock(mutex);
    while (done < total) {
        if (quit.load(std::memory_order_acquire) || seekGeneration != generation) return false;
        done += ring.write(frames.data() + done * 2, total - done);
        hadData = true;
        if (done < total) {
            const std::size_t want = std::min(total - done, kChunkFrames);
            decoderWaiting = true;
            wake.wait(lock, [&] {
                return quit.load(std::memory_order_acquire) || seekGeneration != generation || ring.room() >= want;
            });
            decoderWaiting = false;
        }
    }
    return true;
}

void Channel::decodeLoop() {
    std::vector<float> buffer;
    buffer.reserve(kChunkFrames * 4);
    bool atEnd;
    {
        std::lock_guard<std::mutex> lock(mutex);
        atEnd = decoderEnded;
    }
    for (;;) {
        std::uint64_t generation = 0;
        bool doSeek = false;
        std::uint64_t target = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            decoderWaiting = true;
            wake.wait(lock, [&] {
                return quit.load(std::memory_order_acquire) || seekPending ||
                       (!atEnd && ring.room() >= kChunkFrames);
            });
            decoderWaiting = false;
            if (quit.load(std::memory_order_acquire)) return;
            if (seekPending) {
                doSeek = true;
                target = seekTarget;
                seekPending = false;
            }
            generation = seekGeneration;
        }
        if (doSeek) {
            atEnd = !decoder_->seek(target);
            if (atEnd) {
                std::lock_guard<std::mutex> lock(mutex);
                if (generation == seekGeneration) decoderEnded = true;
            }
            continue;
        }
        DecodeStatus status = DecodeStatus::Ok;
        buffer.clear();
        while (status == DecodeStatus::Ok && buffer.size() / 2 < kChunkFrames) status = decoder_->decode(buffer);
        if (!deliver(buffer, generation)) continue;
        if (status != DecodeStatus::Ok) {
            atEnd = true;
            std::lock_guard<std::mutex> lock(mutex);
            if (generation == seekGeneration) {
                decoderEnded = true;
                // An address that opened but never gave a frame has failed.
                if (url && !hadData) failLocked(decoder_->failureWithoutAudio());
                if (status == DecodeStatus::End && exactLength < 0 && decoder_->positionKnown())
                    exactLength = static_cast<std::int64_t>(decoder_->position());
                // A seek past the end of a stream of unknown length lands on
                // its end once that is known.
                const auto end = static_cast<std::uint64_t>(exactLength);
                if (exactLength >= 0 && markCount == 0 && ring.size() == 0 && readPosition > end) {
                    readPosition = end;
                    basePosition = end;
                }
            }
        }
    }
}

void Channel::failLocked(DWORD why) {
    failure = why;
    // stop() sets quit before it takes the mutex, and the engine, which owns
    // the dispatcher, outlives every stop(): under the mutex with quit
    // false, the dispatcher is alive.
    if (!quit.load(std::memory_order_acquire) && failureNotice != nullptr) failureNotice->wake();
}

void Channel::requestSeekLocked(std::uint64_t frame) {
    ring.clear();
    readPosition = frame;
    basePosition = frame;
    markCount = 0;
    endMarked = false;
    ended = false;
    decoderEnded = false;
    seekPending = true;
    seekTarget = frame;
    ++seekGeneration;
}

std::uint64_t Channel::heardPositionLocked(std::uint64_t played) const {
    std::uint64_t pos = basePosition;
    for (std::size_t i = 0; i < markCount; ++i) {
        const Mark& m = marks[i];
        if (played <= m.mixStart) break;
        const std::uint64_t d = std::min(played - m.mixStart, m.frames);
        pos = m.position + d;
        if (d < m.frames) break;
    }
    return pos;
}

void Channel::addMarkLocked(std::uint64_t mixStart, std::uint64_t position, std::uint64_t frames) {
    if (frames == 0) return;
    if (markCount > 0) {
        Mark& last = marks[markCount - 1];
        if (last.mixStart + last.frames == mixStart && last.position + last.frames == position) {
            last.frames += frames;
            return;
        }
    }
    if (markCount == kMaxMarks) {
        basePosition = marks[0].position + marks[0].frames;
        std::move(marks.begin() + 1, marks.end(), marks.begin());
        --markCount;
    }
    marks[markCount++] = Mark{mixStart, position, frames};
}

std::int64_t Channel::lengthLocked() const { return exactLength >= 0 ? exactLength : containerLength; }

}  // namespace halyard::audio
