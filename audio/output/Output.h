// The contract between the mixer and a sound output.
//
// An output owns one thread of its own, named "halyard-output", on which it
// pulls audio from its RenderSource and hands it to the device (or file).
//
//   open()        main thread. Opens the device for interleaved 32-bit float
//                 at format.sampleRate with format.channels channels and
//                 starts the output thread. false: nothing was started, the
//                 caller tries the next output.
//   close()       main thread. Stops the thread and closes the device; once
//                 it has returned, render() is not called again. Safe to call
//                 twice, and on an output that never opened.
//   framesPlayed() any thread. Frames that have been heard so far (rendered
//                 and played out by the device, its latency subtracted);
//                 monotonic, never more than the frames rendered.
//   reset()       any thread, holding no lock of the source. Asks the
//                 output to drop what the device holds and has not played
//                 yet, and to rewind the source to the frames played (see
//                 rewind), so that the next frame heard is one rendered
//                 after the call. Returns at once: it waits neither for the
//                 device nor for the output thread, which serves the request
//                 before it renders its next piece. Does nothing once the
//                 output is closed or its device is gone.
//
// What the output does follows the source's demand(), which it asks before
// each piece it renders:
//   Play     render and play.
//   Waiting  a channel plays, but has no full block to give yet (its
//            decoder is behind, or a seek's first frames are still to come),
//            or its end or a slide's has been rendered and is still to be
//            heard. A device output renders on (silence where there is
//            nothing) so that the clock runs, but not before its device runs
//            low, so that a decoder a moment behind leaves no gap (the
//            PulseAudio output drops that silence unheard when the first
//            frames of a start come, as reset does); an untimed
//            output waits (asking with demandBatch, so that it is woken once
//            a large piece is there).
//   Idle     nothing plays. The output pauses: it rewinds the source to the
//            frames played (a device drops what it holds, as reset does),
//            stops its device (a PulseAudio stream is corked, so the sink
//            can suspend; an ALSA PCM is dropped; the null and WAV outputs
//            stop rendering), and waits on the source's signal() without a
//            timeout. Once demand() rises it starts again where it stopped:
//            framesPlayed() held still meanwhile.
//
// Before each piece it also asks takeReset(): true when the source itself
// wants what the device holds dropped, as reset() drops it (a channel whose
// seek's first frames came after the output had rendered silence in their
// place).
//
// The output thread sleeps on the source's signal() whenever it waits for
// anything but its device's clock, and has the device's events (room for
// more data, a failure) and its own requests (reset, close) raise it, so
// that what the source or a library call asks is served at once; a device
// whose clock it waits on (ALSA) serves it within one period.
//
// RenderSource calls other than signal() run on the output thread only (or
// under a lock that the output serialises with its thread). render() must
// fill all `frames` frames, must not block on a lock held by another thread
// for long, and must not allocate in steady state.
#pragma once

#include "audio/output/DemandSignal.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace halyard::audio {

struct OutputFormat {
    int sampleRate = 44100;
    int channels = 2;
};

enum class Demand { Idle, Waiting, Play };

// The piece an output without a clock asks to be woken for (demandBatch):
// 0.74 s at 44.1 kHz, a few wake-ups a second of audio where each decoded
// chunk (about 8192 frames) would cost one.
constexpr std::size_t kUntimedBatchFrames = 32768;

class RenderSource {
public:
    virtual ~RenderSource() = default;
    // Fills `frames` interleaved frames at `out`.
    virtual void render(float* out, std::size_t frames) = 0;
    // As render(), for an output without a clock (null-untimed, wav), which
    // takes only what plays: when a stream ends within the piece and nothing
    // sounds after it (no stream was joined to it), the piece stops after
    // its last frame, so that whatever starts next (the stream a player
    // opens at its end) follows it without silence between, and a recording
    // holds exactly the frames played. Returns the frames rendered (0 when
    // the stream ended right at the start); the rest of `out` is scratch.
    virtual std::size_t renderToEnd(float* out, std::size_t frames) {
        render(out, frames);
        return frames;
    }
    // What the output is to do now (above). A channel that answers Waiting
    // because its decoder is behind raises signal() as soon as it has a block
    // to give: a device output learns of its frames at once.
    virtual Demand demand() { return Demand::Play; }
    // As demand(), for an output without a clock (null-untimed, wav): a
    // file's channel that answers Waiting because its decoder is behind
    // raises signal() only once it has about `batch` frames to give (or its
    // last ones, or its decoder must wait for room), so that the output
    // wakes once for a large piece rather than once for every piece the
    // decoder delivers. What Play means is the same as for demand().
    virtual Demand demandBatch(std::size_t batch) {
        (void)batch;
        return demand();
    }
    // The frames rendered from output frame `frame` on will never be heard:
    // rendering goes on from output frame `frame`, and what those frames
    // carried is rendered again.
    virtual void rewind(std::uint64_t frame) { (void)frame; }
    // true once for each time the source asks for what the device holds
    // to be dropped (above).
    virtual bool takeReset() { return false; }
    // Raised when demand() may have risen; see DemandSignal.
    DemandSignal& signal() { return signal_; }

private:
    DemandSignal signal_;
};

class Output {
public:
    virtual ~Output() = default;
    virtual bool open(const OutputFormat& format, RenderSource* source) = 0;
    // As open(), for a device that is not there yet (a sound server not
    // started): the output opens all the same, consumes its source at real
    // time pace as the null output does, and plays through the device from
    // the frame reached once it appears. false: this output cannot wait so
    // (the default), or the format is refused.
    virtual bool openAwaitingDevice(const OutputFormat& format, RenderSource* source) {
        (void)format;
        (void)source;
        return false;
    }
    virtual void close() = 0;
    virtual std::uint64_t framesPlayed() const = 0;
    virtual void reset() = 0;
    virtual const char* name() const = 0;
};

// One factory per output file. Each returns an output that is not open yet;
// makePulseOutput and makeAlsaOutput return nullptr in a build without that
// system's library, or when the output module that holds them cannot be
// loaded (OutputModule.h: the program's two are calls into the module).
std::unique_ptr<Output> makePulseOutput();
std::unique_ptr<Output> makeAlsaOutput();
std::unique_ptr<Output> makeNullOutput(bool realTime);
std::unique_ptr<Output> makeWavOutput(const std::string& path, bool realTime = false);

// Makes the output named by `spec`: "pulse", "alsa", "null" (paced in real
// time), "null-untimed" (as fast as the source renders), "wav:PATH" (as fast)
// or "wav-realtime:PATH" (paced in real time, as a device plays).
// nullptr for an unknown name. Opening is the caller's job.
std::unique_ptr<Output> makeOutput(const std::string& spec);

}  // namespace halyard::audio
