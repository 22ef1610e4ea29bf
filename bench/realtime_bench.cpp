// CPU share of one core while a 5-minute FLAC and a 5-minute MP3 each play
// in real time into the null output for 10 s, against `ffmpeg -re` (real-time
// paced) decoding the same file for 10 s, in the same run. Last line: the
// larger of the two ratios of our share to ffmpeg's; our absolute shares
// (target < 0.5 %) are printed above it.
#include "core/audio_library.h"
#include "tests/support/fixtures.h"

#include <sys/resource.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace halyard::test;
using Clock = std::chrono::steady_clock;

namespace {

double cpu(int who) {
    rusage r{};
    getrusage(who, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

constexpr double kSeconds = 10.0;

// CPU nanoseconds of each thread of this process by name (schedstat).
std::map<std::string, double> threadTimes() {
    std::map<std::string, double> times;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return times;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(base + "/comm"), sched(base + "/schedstat");
        std::string name;
        double ns = 0;
        std::getline(comm, name);
        sched >> ns;
        times[name] += ns;
    }
    closedir(dir);
    return times;
}

struct Share {
    double ours = 0;  // of one core
    double ref = 0;
};

// Plays `file` for kSeconds into the null output (the library already
// initialised), then lets `ffmpeg -re` decode it as long.
Share measure(const std::string& file) {
    Share share;
    HSTREAM h = BASS_StreamCreateFile(0, file.c_str(), 0, 0, BASS_ASYNCFILE);
    if (h == 0) return share;
    BASS_ChannelPlay(h, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the first buffer
    const auto threads0 = threadTimes();
    const double cpu0 = cpu(RUSAGE_SELF);
    const auto t0 = Clock::now();
    // Playback alone: the cost of the spectrum calls is fft_bench's.
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    share.ours = (cpu(RUSAGE_SELF) - cpu0) / wall;
    const double heard = BASS_ChannelBytes2Seconds(h, BASS_ChannelGetPosition(h, BASS_POS_BYTE));
    for (const auto& [name, ns] : threadTimes()) {
        auto before = threads0.find(name);
        const double used = ns - (before == threads0.end() ? 0.0 : before->second);
        std::printf("  thread %-16s %.2f ms CPU\n", name.c_str(), used * 1e-6);
    }
    BASS_StreamFree(h);

    const double c0 = cpu(RUSAGE_CHILDREN);
    const auto r0 = Clock::now();
    runProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-threads", "1", "-t",
                std::to_string(kSeconds), "-i", file, "-f", "null", "-"});
    const double refWall = std::chrono::duration<double>(Clock::now() - r0).count();
    share.ref = (cpu(RUSAGE_CHILDREN) - c0) / refWall;

    std::printf("%s: ours %.3f %% of a core over %.1f s (%.1f s heard), ffmpeg -re %.3f %%\n",
                file.substr(file.rfind('/') + 1).c_str(), share.ours * 100, wall, heard, share.ref * 100);
    return share;
}

}  // namespace

int main() {
    const std::vector<std::string> files = {scratchPath("realtime.flac"), scratchPath("realtime.mp3")};
    for (const auto& file : files) {
        if (!makeTone(file, 300.0, 440.0)) return 1;
    }
    setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
    if (!BASS_Init(-1, 44100, 0, nullptr, nullptr)) return 1;
    double worst = 0;
    for (const auto& file : files) {
        const Share share = measure(file);
        if (share.ours <= 0 || share.ref <= 0) return 1;
        worst = std::max(worst, share.ours / share.ref);
    }
    BASS_Free();
    std::printf("real-time CPU share ratio ours/ffmpeg-re, worst of flac and mp3: %.3f\n", worst);
    return 0;
}
