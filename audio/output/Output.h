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
//
// RenderSource::render runs on the output thread only. It must fill all
// `frames` frames, must not block on a lock held by another thread for long,
// and must not allocate in steady state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace halyard::audio {

struct OutputFormat {
    int sampleRate = 44100;
    int channels = 2;
};

class RenderSource {
public:
    virtual ~RenderSource() = default;
    // Fills `frames` interleaved frames at `out`.
    virtual void render(float* out, std::size_t frames) = 0;
    // True while no channel plays. Untimed outputs (null-untimed, wav) wait
    // instead of rendering silence, so a WAV sink holds what was played and
    // an idle benchmark burns no CPU; device outputs keep rendering.
    virtual bool idle() const { return false; }
};

class Output {
public:
    virtual ~Output() = default;
    virtual bool open(const OutputFormat& format, RenderSource* source) = 0;
    virtual void close() = 0;
    virtual std::uint64_t framesPlayed() const = 0;
    virtual const char* name() const = 0;
};

// One factory per output file. Each returns an output that is not open yet;
// makePulseOutput and makeAlsaOutput return nullptr in a build without that
// system's library.
std::unique_ptr<Output> makePulseOutput();
std::unique_ptr<Output> makeAlsaOutput();
std::unique_ptr<Output> makeNullOutput(bool realTime);
std::unique_ptr<Output> makeWavOutput(const std::string& path);

// Makes the output named by `spec`: "pulse", "alsa", "null" (paced in real
// time), "null-untimed" (as fast as the source renders) or "wav:PATH".
// nullptr for an unknown name. Opening is the caller's job.
std::unique_ptr<Output> makeOutput(const std::string& spec);

}  // namespace halyard::audio
