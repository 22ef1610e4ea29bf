// The gap at a change of track: Halyard against mpv, a gapless player, on
// the same files in the same run, per format (FLAC, WAV, MP3, AAC).
//
//   ours  halyard-cli --once FIRST SECOND                                  with HALYARD_AUDIO_OUTPUT=pulse
//   mpv   mpv --no-config --no-video --no-terminal --gapless-audio=yes --ao=pulse FIRST SECOND
//
// The files: one continuous 440 Hz sine of 3 s cut into two halves 37 frames
// past the middle (not at a zero crossing), each half encoded by ffmpeg as
// the format's files are (MP3 with LAME's Info tag of delay and padding, AAC
// in M4A with its edit list). See tests/support/sine_halves.h.
//
// Why it is fair: both are whole player processes, started the same way,
// playing the same two files in a row into the same output: a PulseAudio
// server of this program's own with one null sink at 44.1 kHz in 16-bit, as
// a sound card's, and no other client but the recorder.
//
// What is measured: what the sink played, recorded from its monitor with
// parec; where the second half starts (found from its end), the gap: the longest run of
// silence (frames below 2% of the sine's amplitude as recorded, each player
// at its own volume, two or more in a row,
// which the sine itself never makes) plus, for the lossless formats, the
// frames that jump by more than the sine's own largest step (a lossy codec
// does not rebuild a hard cut exactly: its own decoder steps there, so of its
// joins only the silence counts), within 200 ms either side of the join. In
// ms (frames / 44.1).
//
// Rounds: each round plays each format with each player, ours first in one
// round and mpv first in the next; each figure is the median over the
// rounds, printed with its range.
//
//   gapless_bench [ROUNDS]   (default 7, at least 5)
//
// Targets: 0 frames for FLAC, WAV and MP3, at most 1 ms for AAC (an M4A's
// edit list gives its length to the millisecond). Last line: the format
// furthest from its target, said plainly.
#include "bench/bench_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/sine_halves.h"

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace halyard::bench;
using namespace halyard::test;

namespace {

constexpr double kRate = 44100.0;
constexpr std::size_t kWindow = 8820;  // 200 ms

// Plays `argv` to its end while parec records the sink; the gap at the
// join in frames, or -1 when the run or the recording failed.
double gapOf(const std::vector<std::string>& argv, const std::vector<std::string>& env, const SineHalves& halves,
             bool lossless, const std::string& wav) {
    std::remove(wav.c_str());
    // A short latency, so that the monitor hands over what the sink played
    // as it plays it: with parec's default of seconds, the first and last
    // of it may never reach the file.
    const pid_t recorder = startChild({"parec", "-d", "nullsink.monitor", "--format=float32le", "--rate=44100",
                                       "--channels=2", "--latency-msec=20", "--file-format=wav", wav});
    if (recorder < 0) return -1;
    std::this_thread::sleep_for(std::chrono::seconds(1));  // connected and recording
    const ChildRun run = runChild(argv, env, 60.0);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the sink's latency
    kill(recorder, SIGINT);
    reapChild(recorder, 5.0, BenchClock::now());
    if (!run.ok) {
        std::fprintf(stderr, "%s %s did not play to its end (%.1f s)\n", argv[0].c_str(), argv.back().c_str(),
                     run.wall);
        return -1;
    }
    const std::vector<float> stereo = decodeWithFfmpeg(wav, 44100, 2);
    std::vector<float> mono(stereo.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = stereo[2 * i];
    // Located from the end of the second half: a sink that had nothing to
    // play may hand its monitor the first frames of the first track late.
    const double loud = 0.08 * halves.amplitude;
    std::size_t end = mono.size();
    while (end > 0 && std::fabs(mono[end - 1]) < loud) --end;
    const std::size_t secondFrames = halves.totalFrames - halves.firstFrames;
    if (end < secondFrames + kWindow) {
        std::fprintf(stderr, "%s: nothing recorded\n", argv[0].c_str());
        return -1;
    }
    const std::size_t join = end - secondFrames;  // where the second half starts
    // The players play at their own volumes: the sine's amplitude as heard,
    // from the middle of the second half.
    SineHalves heard = halves;
    heard.amplitude = 0.0;
    for (std::size_t i = join + secondFrames / 4; i < join + secondFrames / 2; ++i)
        heard.amplitude = std::max(heard.amplitude, static_cast<double>(std::fabs(mono[i])));
    const JoinMeasure m = measureJoin(mono, join - kWindow, join + kWindow, heard);
    // A lossy codec does not rebuild a hard cut exactly (its own decoder
    // shows steps there): of its joins only the silence counts.
    if (!lossless) return m.quietFrames >= 2 ? static_cast<double>(m.quietFrames) : 0.0;
    return static_cast<double>(m.gapFrames());
}

struct Format {
    const char* name;
    const char* extension;
    bool lossless;
    double targetMs;  // at most
    SineHalves halves;
    std::vector<double> ours, mpv;  // frames, one per round
};

std::string range(const std::vector<double>& v) {
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f-%.2f ms", *lo / kRate * 1000, *hi / kRate * 1000);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    useOwnSettingsFolder();
    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 7;
    std::vector<Format> formats = {
        {"FLAC", "flac", true, 0.0, {}, {}, {}},
        {"WAV", "wav", true, 0.0, {}, {}, {}},
        {"MP3", "mp3", false, 0.0, {}, {}, {}},
        {"AAC", "m4a", false, 1.0, {}, {}, {}},
    };
    for (Format& f : formats) {
        if (!makeSineHalves(std::string("gapless-") + f.extension, f.extension, &f.halves, 3.0)) {
            std::fprintf(stderr, "could not make the %s halves\n", f.name);
            return 1;
        }
    }
    PulseServer pulse;
    if (!pulse.start()) {
        std::fprintf(stderr, "could not start a PulseAudio server\n");
        return 1;
    }
    const std::string wav = scratchPath("recorded.wav");
    for (int round = 0; round < rounds; ++round) {
        for (Format& f : formats) {
            const std::vector<std::string> ours = {HALYARD_CLI_PATH, "--once", f.halves.first, f.halves.second};
            const std::vector<std::string> mpv = {"mpv", "--no-config", "--no-video", "--no-terminal",
                                                  "--gapless-audio=yes", "--ao=pulse", f.halves.first,
                                                  f.halves.second};
            // A run that fails (a player that did not start on a loaded
            // machine) is tried again, twice at most.
            const auto measured = [&](const std::vector<std::string>& command, const std::vector<std::string>& env) {
                double gap = -1;
                for (int attempt = 0; attempt < 3 && gap < 0; ++attempt)
                    gap = gapOf(command, env, f.halves, f.lossless, wav);
                return gap;
            };
            double o = -1, m = -1;
            if (round % 2 == 0) {
                o = measured(ours, {"HALYARD_AUDIO_OUTPUT=pulse"});
                m = measured(mpv, {});
            } else {
                m = measured(mpv, {});
                o = measured(ours, {"HALYARD_AUDIO_OUTPUT=pulse"});
            }
            if (o < 0 || m < 0) return 1;
            f.ours.push_back(o);
            f.mpv.push_back(m);
        }
        std::fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
    }

    std::printf("gap at the change of track, median of %d rounds (range), through PulseAudio's null sink:\n", rounds);
    const Format* worst = nullptr;
    double worstExcess = -1e9;
    for (const Format& f : formats) {
        const double ours = median(f.ours), theirs = median(f.mpv);
        const double oursMs = ours / kRate * 1000, theirsMs = theirs / kRate * 1000;
        std::printf("  %-4s  Halyard %6.2f ms (%4.0f frames, %s)   mpv %6.2f ms (%4.0f frames, %s)   target %s\n",
                    f.name, oursMs, ours, range(f.ours).c_str(), theirsMs, theirs, range(f.mpv).c_str(),
                    f.targetMs > 0 ? "at most 1 ms" : "0 frames");
        const double excess = oursMs - f.targetMs;
        if (excess > worstExcess) {
            worstExcess = excess;
            worst = &f;
        }
    }
    const double ours = median(worst->ours);
    const double oursMs = ours / kRate * 1000;
    const bool met = worst->targetMs > 0 ? oursMs <= worst->targetMs : ours == 0;
    std::printf("worst against its target: %s, Halyard %.2f ms (%.0f frames) at the change of track, target %s, mpv "
                "%.2f ms: %s\n",
                worst->name, oursMs, ours, worst->targetMs > 0 ? "at most 1 ms" : "0 frames",
                median(worst->mpv) / kRate * 1000, met ? "target met" : "target missed");
    return 0;
}
