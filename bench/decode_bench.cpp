// Decoding and mixing as fast as the machine goes: Halyard against the
// ffmpeg program on the same 5-minute music-like files (FLAC, MP3 192 kb/s,
// Opus 128 kb/s, AAC 192 kb/s; see musicLikeFile), whole process against
// whole process, in the same run.
//
//   ours       HALYARD_AUDIO_OUTPUT=null-untimed halyard-cli --once FILE
//   reference  ffmpeg -threads 1 -i FILE -ar 44100 -ac 2 -f null -
//
// Why it is the same work: each is the program a user runs, started for the
// one file; each opens it, reads its header and tags, decodes every packet
// on one decoding thread, converts the samples to what its output takes
// (ours 32-bit float stereo at 44.1 kHz, mixed at the channel's volume into
// the output; ffmpeg 16-bit stereo at 44.1 kHz into its null muxer), throws
// them away and exits. The rate and layout are named for ffmpeg so that it
// too resamples Opus, which always decodes at 48 kHz, to the 44.1 kHz that
// Halyard plays at; for the other files they change nothing. The untimed
// null output is Halyard's own output that plays as fast as the decoder
// goes, and halyard-cli stops at the end of the track with --once, so no
// wait for a device and no second round is in the figure.
//
// How it is measured: both are children of this program; their CPU is user
// plus system time of all their threads from wait4's rusage, start-up and
// exit included; their peak resident set is printed beside it (wait4
// reports no less than this program's own, which is kept small). Before the
// rounds, one run of ours into the WAV output checks that --once plays the
// whole track (a run that stopped early would look fast), and one run of
// ffmpeg warms the page cache. Then paired rounds per format, the order
// within a pair alternating; each pair's ratio of our CPU to ffmpeg's is one
// round, and the figure is the median of the rounds (never the best),
// printed with their range.
//
//   decode_bench [ROUNDS]     (default 11, at least 7)
//
// Last line: the worst format's median ratio (target: at most 1.0).
#include "bench/bench_support.h"
#include "tests/support/fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace halyard::bench;
using namespace halyard::test;

namespace {

constexpr double kSeconds = 300.0;
constexpr int kRate = 44100;
constexpr double kRunBound = 120.0;  // seconds; a run that takes longer has hung

std::vector<std::string> oursArgv(const std::string& file) {
    return {HALYARD_CLI_PATH, "--once", file};
}

std::vector<std::string> referenceArgv(const std::string& file) {
    return {"ffmpeg", "-nostdin", "-hide_banner",        "-loglevel", "error", "-threads", "1",    "-i",
            file,     "-ar",      std::to_string(kRate), "-ac",       "2",     "-f",       "null", "-"};
}

// Frames in the data chunk of a float stereo WAV file, or -1. Reads the
// chunk headers only: this program stays small, since a child's peak memory
// as wait4 reports it can read no lower than this program's.
long long wavFrames(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(12);
    char header[8];
    while (in.read(header, sizeof header)) {
        std::uint32_t size = 0;
        std::memcpy(&size, header + 4, 4);
        if (std::memcmp(header, "data", 4) == 0) return static_cast<long long>(size) / 8;
        in.seekg(size + (size & 1), std::ios::cur);
    }
    return -1;
}

// Plays the file once into the WAV output: true when what was played is the
// track's length (lossy codecs' padding and a block aside).
bool playsWholeTrack(const std::string& file) {
    const std::string wav = scratchPath("check.wav");
    const ChildRun run = runChild(oursArgv(file), {"HALYARD_AUDIO_OUTPUT=wav:" + wav}, kRunBound);
    const auto frames = static_cast<double>(wavFrames(wav));
    std::remove(wav.c_str());
    const double expected = kSeconds * kRate;
    if (run.ok && frames > expected * 0.995 && frames < expected * 1.005) return true;
    std::fprintf(stderr, "halyard-cli --once played %.0f frames of %s, not about %.0f (exit %s)\n", frames,
                 file.c_str(), expected, run.ok ? "ok" : "failed");
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    useOwnSettingsFolder();
    const int rounds = argc > 1 ? std::max(7, std::atoi(argv[1])) : 11;
    const std::vector<std::string> formats = {"flac", "mp3", "opus", "m4a"};
    std::printf(
        "decode as fast as possible, %g s of music-like audio; CPU = user + system of the whole process\n",
        kSeconds);
    std::printf(
        "ours: halyard-cli --once into null-untimed; reference: ffmpeg -threads 1 -ar %d -ac 2 -f null\n",
        kRate);
    double worst = 0;
    std::string worstFormat;
    for (const std::string& format : formats) {
        const std::string file = musicLikeFile(format, kSeconds);
        if (file.empty()) {
            std::fprintf(stderr, "could not make the %s file\n", format.c_str());
            return 1;
        }
        if (!playsWholeTrack(file) || !runChild(referenceArgv(file), {}, kRunBound).ok) return 1;
        std::vector<double> ours, ref, ratio, oursWall, refWall, oursPeak, refPeak;
        for (int i = 0; i < rounds; ++i) {
            ChildRun o, r;
            const auto runOurs = [&] {
                o = runChild(oursArgv(file), {"HALYARD_AUDIO_OUTPUT=null-untimed"}, kRunBound);
            };
            const auto runRef = [&] { r = runChild(referenceArgv(file), {}, kRunBound); };
            if (i % 2 == 0) {
                runOurs();
                runRef();
            } else {
                runRef();
                runOurs();
            }
            if (!o.ok || !r.ok || r.cpu <= 0) {
                std::fprintf(stderr, "%s: a run failed (ours %s, ffmpeg %s)\n", format.c_str(),
                             o.ok ? "ok" : "failed", r.ok ? "ok" : "failed");
                return 1;
            }
            ours.push_back(o.cpu);
            ref.push_back(r.cpu);
            ratio.push_back(o.cpu / r.cpu);
            oursWall.push_back(o.wall);
            refWall.push_back(r.wall);
            oursPeak.push_back(static_cast<double>(o.peakKiB) / 1024);
            refPeak.push_back(static_cast<double>(r.peakKiB) / 1024);
        }
        std::printf("%-5s CPU s: ours %s, ffmpeg %s\n", format.c_str(), spreadText(ours).c_str(),
                    spreadText(ref).c_str());
        std::printf("%-5s wall s: ours %s, ffmpeg %s; peak MB: ours %.1f, ffmpeg %.1f\n", format.c_str(),
                    spreadText(oursWall).c_str(), spreadText(refWall).c_str(), spreadOf(oursPeak).median,
                    spreadOf(refPeak).median);
        std::printf("%-5s CPU ratio ours/ffmpeg: %s\n", format.c_str(), spreadText(ratio).c_str());
        std::fflush(stdout);
        if (spreadOf(ratio).median > worst) {
            worst = spreadOf(ratio).median;
            worstFormat = format;
        }
    }
    std::printf("decode CPU ratio ours/ffmpeg, worst format (%s): %.3f\n", worstFormat.c_str(), worst);
    return 0;
}
