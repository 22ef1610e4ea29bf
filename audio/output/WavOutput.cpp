#include "audio/output/WavOutput.h"

#include <pthread.h>

#include <chrono>
#include <cstring>

namespace halyard::audio {
namespace {

constexpr std::size_t kBlock = 256;
constexpr std::uint32_t kHeaderBytes = 58;  // RIFF, fmt (18), fact, data headers

void put16(unsigned char*& p, std::uint32_t v) {
    *p++ = static_cast<unsigned char>(v & 0xff);
    *p++ = static_cast<unsigned char>((v >> 8) & 0xff);
}
void put32(unsigned char*& p, std::uint32_t v) {
    put16(p, v & 0xffff);
    put16(p, v >> 16);
}
void putTag(unsigned char*& p, const char* tag) {
    std::memcpy(p, tag, 4);
    p += 4;
}

}  // namespace

std::unique_ptr<Output> makeWavOutput(const std::string& path, bool realTime) {
    return std::make_unique<WavOutput>(path, realTime);
}

WavOutput::WavOutput(std::string path, bool realTime) : path_(std::move(path)), realTime_(realTime) {}

WavOutput::~WavOutput() { close(); }

void WavOutput::writeHeader(std::uint64_t frames) {
    const std::uint32_t blockAlign = static_cast<std::uint32_t>(format_.channels) * 4;
    // Sizes beyond 4 GiB do not fit the format; they are capped.
    const std::uint64_t dataBytes64 = frames * blockAlign;
    const std::uint32_t dataBytes =
        dataBytes64 > 0xffffffffu - kHeaderBytes ? 0xffffffffu - kHeaderBytes : static_cast<std::uint32_t>(dataBytes64);
    unsigned char header[kHeaderBytes];
    unsigned char* p = header;
    putTag(p, "RIFF");
    put32(p, kHeaderBytes - 8 + dataBytes);
    putTag(p, "WAVE");
    putTag(p, "fmt ");
    put32(p, 18);
    put16(p, 3);  // IEEE float
    put16(p, static_cast<std::uint32_t>(format_.channels));
    put32(p, static_cast<std::uint32_t>(format_.sampleRate));
    put32(p, static_cast<std::uint32_t>(format_.sampleRate) * blockAlign);
    put16(p, blockAlign);
    put16(p, 32);
    put16(p, 0);
    putTag(p, "fact");
    put32(p, 4);
    put32(p, static_cast<std::uint32_t>(dataBytes / blockAlign));
    putTag(p, "data");
    put32(p, dataBytes);
    std::fseek(file_, 0, SEEK_SET);
    std::fwrite(header, 1, sizeof header, file_);
    std::fseek(file_, 0, SEEK_END);
}

bool WavOutput::open(const OutputFormat& format, RenderSource* source) {
    if (thread_.joinable() || source == nullptr || format.sampleRate <= 0 || format.channels <= 0) return false;
    file_ = std::fopen(path_.c_str(), "wb");
    if (file_ == nullptr) return false;
    format_ = format;
    source_ = source;
    buffer_.assign(kBlock * static_cast<std::size_t>(format.channels), 0.0f);
    writeHeader(0);
    std::fflush(file_);
    quit_ = false;
    resetAsked_ = false;
    open_ = true;
    written_.store(0);
    thread_ = std::thread([this] { run(); });
    return true;
}

void WavOutput::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    paced_.notify_all();
    // Only while the thread runs: a second close (from the destructor) may
    // come after the source is gone.
    if (thread_.joinable()) {
        source_->signal().raise();
        thread_.join();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
    }
    if (file_ != nullptr) {
        writeHeader(written_.load());
        std::fclose(file_);
        file_ = nullptr;
    }
}

void WavOutput::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_ || quit_) return;
    resetAsked_ = true;
    source_->signal().raise();
}

void WavOutput::run() {
    pthread_setname_np(pthread_self(), "halyard-output");
    bool stopped = false;
    // Paced: the clock restarts whenever playing resumes after a wait.
    using Clock = std::chrono::steady_clock;
    Clock::time_point clockStart{};
    std::uint64_t clockFrames = 0;
    bool clockRunning = false;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
        const bool asked = resetAsked_;
        resetAsked_ = false;
        lock.unlock();
        // Every frame rendered is in the file, so a reset drops none; a
        // paused channel still takes back the silence it played after its
        // fade. Both requests are taken, so that one rewind serves both.
        if (source_->takeReset() || asked) source_->rewind(written_.load(std::memory_order_relaxed));
        const Demand demand = realTime_ ? source_->demand() : source_->demandBatch(kUntimedBatchFrames);
        if (demand != Demand::Play) {
            if (demand == Demand::Idle && !stopped) source_->rewind(written_.load(std::memory_order_relaxed));
            stopped = demand == Demand::Idle;
            clockRunning = false;
            source_->signal().wait();
            lock.lock();
            continue;
        }
        stopped = false;
        if (realTime_ && !clockRunning) {
            clockStart = Clock::now();
            clockFrames = written_.load(std::memory_order_relaxed);
            clockRunning = true;
        }
        // Untimed, a stream's end closes the piece: the file holds what
        // played and nothing between one stream and the next.
        std::size_t frames = kBlock;
        if (realTime_)
            source_->render(buffer_.data(), kBlock);
        else
            frames = source_->renderToEnd(buffer_.data(), kBlock);
        std::fwrite(buffer_.data(), sizeof(float) * static_cast<std::size_t>(format_.channels), frames, file_);
        std::fflush(file_);
        const std::uint64_t written = written_.fetch_add(frames, std::memory_order_release) + frames;
        lock.lock();
        if (realTime_) {
            // The next block when a device would want it.
            const auto due = clockStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                              static_cast<double>(written - clockFrames) / format_.sampleRate));
            paced_.wait_until(lock, due, [&] { return quit_ || resetAsked_; });
        }
    }
}

}  // namespace halyard::audio
