// CPU time of decoding and mixing a 5-minute FLAC and MP3 through the
// library into the untimed null output, against the ffmpeg program decoding
// the same files (`ffmpeg -threads 1 -i F -f null -`), in the same run.
// Last line: ratio of our CPU time to ffmpeg's (target <= 1.15).
#include "core/audio_library.h"
#include "tests/support/fixtures.h"

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

using namespace halyard::test;

namespace {

double seconds(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

double cpu(int who) {
    rusage r{};
    getrusage(who, &r);
    return seconds(r);
}

struct End {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    static void proc(HSYNC, DWORD, DWORD, void* user) {
        auto* self = static_cast<End*>(user);
        std::lock_guard<std::mutex> lock(self->m);
        self->done = true;
        self->cv.notify_all();
    }
};

// CPU seconds of playing `path` to its end into null-untimed; -1 on failure.
double ours(const std::string& path) {
    setenv("HALYARD_AUDIO_OUTPUT", "null-untimed", 1);
    const double before = cpu(RUSAGE_SELF);
    if (!BASS_Init(-1, 44100, 0, nullptr, nullptr)) return -1;
    HSTREAM h = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_ASYNCFILE);
    if (h == 0) {
        BASS_Free();
        return -1;
    }
    End end;
    BASS_ChannelSetSync(h, BASS_SYNC_END | BASS_SYNC_ONETIME, 0, &End::proc, &end);
    BASS_ChannelPlay(h, 0);
    {
        std::unique_lock<std::mutex> lock(end.m);
        end.cv.wait_for(lock, std::chrono::minutes(5), [&] { return end.done; });
    }
    BASS_Free();
    return end.done ? cpu(RUSAGE_SELF) - before : -1;
}

double reference(const std::string& path) {
    const double before = cpu(RUSAGE_CHILDREN);
    if (runProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads", "1", "-i", path, "-f",
                    "null", "-"}) != 0)
        return -1;
    return cpu(RUSAGE_CHILDREN) - before;
}

}  // namespace

int main() {
    const std::vector<std::string> files = {scratchPath("bench.flac"), scratchPath("bench.mp3")};
    for (const auto& f : files) {
        if (!makeTone(f, 300.0, 440.0)) {
            std::fprintf(stderr, "could not make %s\n", f.c_str());
            return 1;
        }
    }
    double oursTotal = 0, refTotal = 0;
    for (const auto& f : files) {
        // Best of three of each, interleaved, against a noisy machine.
        double bestOurs = 1e9, bestRef = 1e9;
        for (int i = 0; i < 3; ++i) {
            const double o = ours(f);
            const double r = reference(f);
            if (o < 0 || r < 0) {
                std::fprintf(stderr, "run failed for %s\n", f.c_str());
                return 1;
            }
            bestOurs = std::min(bestOurs, o);
            bestRef = std::min(bestRef, r);
        }
        std::printf("%-12s ours %.3f s CPU, ffmpeg %.3f s CPU, ratio %.3f\n", f.substr(f.rfind('/') + 1).c_str(),
                    bestOurs, bestRef, bestOurs / bestRef);
        oursTotal += bestOurs;
        refTotal += bestRef;
    }
    std::printf("decode CPU ratio ours/ffmpeg: %.3f\n", oursTotal / refTotal);
    return 0;
}
