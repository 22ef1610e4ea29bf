#include "tests/support/fixtures.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tstring.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace halyard::test {
namespace {

struct ScratchDir {
    std::string path;
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "halyard-test-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        path = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

std::string extensionOf(const std::string& path) {
    auto dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

}  // namespace

const std::string& scratchDir() {
    static ScratchDir dir;
    return dir.path;
}

bool isMapped(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(name) != std::string::npos) return true;
    }
    return false;
}

bool isFfmpegMapped() { return isMapped(HALYARD_FFMPEG_STATIC ? "libhalyard_ffmpeg" : "libavcodec"); }

std::string scratchPath(const std::string& name) { return scratchDir() + "/" + name; }

int runProgram(const std::vector<std::string>& argv, std::string* output) {
    if (argv.empty()) return -1;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return -1;
    }
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        dup2(output ? pipeFds[1] : devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipeFds[1]);
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output) *output = std::move(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool makeTone(const std::string& path, double seconds, double freq, int rate, int channels,
              const std::vector<std::string>& codecArgs) {
    std::ostringstream src;
    if (freq > 0)
        src << "sine=frequency=" << freq << ":sample_rate=" << rate << ":duration=" << seconds;
    else
        src << "anullsrc=r=" << rate << ":cl=mono:d=" << seconds;
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                     "-f", "lavfi", "-i", src.str(), "-ac", std::to_string(channels),
                                     "-ar", std::to_string(rate)};
    // Halve the lavfi sine (1/8 of full scale) to 1/16; anullsrc is silence already.
    if (freq > 0) argv.insert(argv.end(), {"-af", "volume=0.5"});
    if (!codecArgs.empty()) {
        argv.insert(argv.end(), codecArgs.begin(), codecArgs.end());
    } else {
        const std::string ext = extensionOf(path);
        if (ext == "mp3") argv.insert(argv.end(), {"-c:a", "libmp3lame", "-b:a", "192k"});
        else if (ext == "mp2") argv.insert(argv.end(), {"-c:a", "mp2", "-f", "mp2"});
        else if (ext == "m4a") argv.insert(argv.end(), {"-c:a", "aac", "-b:a", "192k"});
        else if (ext == "ogg") argv.insert(argv.end(), {"-c:a", "libvorbis"});
        else if (ext == "opus") argv.insert(argv.end(), {"-c:a", "libopus"});
        else if (ext == "flac") argv.insert(argv.end(), {"-c:a", "flac"});
        else if (ext == "wv") argv.insert(argv.end(), {"-c:a", "wavpack"});
        else if (ext == "wav") argv.insert(argv.end(), {"-c:a", "pcm_s16le"});
        else if (ext == "aif" || ext == "aiff") argv.insert(argv.end(), {"-c:a", "pcm_s16be", "-f", "aiff"});
        else {
            // Other names (mp1, mpa, m2a ...) get MPEG layer II in a raw stream.
            argv.insert(argv.end(), {"-c:a", "mp2", "-f", "mp2"});
        }
    }
    argv.push_back(path);
    return runProgram(argv) == 0;
}

namespace {

// One channel of the music-like signal, as an aevalsrc expression; `phase`
// offsets the vibrato so that the two channels differ. Registers: 0 the
// chord's step, 1 its root (A, F, C, G), 2 the vibrato's phase deviation
// per Hz, 3 the triad, 4 the time into the bass note, 5 the bass, 6 the
// time since the click.
std::string musicChannel(const char* phase) {
    std::string e =
        "st(0,mod(floor(t/2),4));"
        "st(1,if(eq(ld(0),0),220,if(eq(ld(0),1),174.61,if(eq(ld(0),2),261.63,196))));"
        "st(2,sin(2*PI*5.5*t+PHASE)*0.006/5.5);"
        "st(3,0.12*(1-exp(-40*mod(t,2)))*(sin(2*PI*ld(1)*t+ld(1)*ld(2))"
        "+sin(2*PI*ld(1)*1.25992*t+ld(1)*1.25992*ld(2))+sin(2*PI*ld(1)*1.49831*t+ld(1)*1.49831*ld(2))));"
        "st(4,mod(t,0.5));"
        "st(5,0.25*(1-exp(-300*ld(4)))*exp(-5*ld(4))*sin(2*PI*ld(1)/4*pow(2,mod(floor(t*2),3)*7/12)*t));"
        "st(6,mod(t,0.25));"
        "ld(3)+ld(5)+0.3*exp(-600*ld(6))*sin(2*PI*2500*ld(6))";
    for (std::size_t at; (at = e.find("PHASE")) != std::string::npos;) e.replace(at, 5, phase);
    return e;
}

// The codec arguments of each format musicLikeFile() makes.
bool musicCodec(const std::string& format, std::vector<std::string>* args) {
    if (format == "flac") *args = {"-c:a", "flac"};
    else if (format == "mp3") *args = {"-c:a", "libmp3lame", "-b:a", "192k"};
    else if (format == "opus") *args = {"-c:a", "libopus", "-b:a", "128k"};
    else if (format == "m4a") *args = {"-c:a", "aac", "-b:a", "192k"};
    else return false;
    return true;
}

// Runs ffmpeg to write `path` through a temporary name beside it, renamed
// over `path` once complete.
bool ffmpegInto(const std::string& path, std::vector<std::string> argv) {
    const auto dot = path.rfind('.');
    const std::string part = path.substr(0, dot) + ".part-" + std::to_string(getpid()) + path.substr(dot);
    argv.push_back(part);
    if (runProgram(argv) != 0) {
        std::remove(part.c_str());
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(part, path, ec);
    if (ec) std::remove(part.c_str());
    return !ec;
}

}  // namespace

std::string musicCacheDir() {
    const char* dir = std::getenv("HALYARD_FIXTURE_CACHE");
    if (dir != nullptr && *dir != '\0') return dir;
    dir = std::getenv("XDG_CACHE_HOME");
    if (dir != nullptr && *dir != '\0') return std::string(dir) + "/halyard-fixtures";
    dir = std::getenv("HOME");
    if (dir != nullptr && *dir != '\0') return std::string(dir) + "/.cache/halyard-fixtures";
    return scratchDir();
}

std::string musicLikeFile(const std::string& format, double seconds) {
    std::vector<std::string> codec;
    if (!musicCodec(format, &codec) || !(seconds > 0)) return {};
    const std::string folder = musicCacheDir();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return {};
    // The recipe's version is in the name: a changed recipe makes new files.
    char stem[64];
    std::snprintf(stem, sizeof stem, "music-v1-%gs", seconds);
    const std::string base = folder + "/" + stem;
    const std::string path = base + "." + format;
    if (std::filesystem::is_regular_file(path, ec)) return path;

    // Every format is encoded from the FLAC master, the slow part to make.
    const std::string master = base + ".flac";
    if (!std::filesystem::is_regular_file(master, ec)) {
        std::ostringstream graph;
        graph << "aevalsrc=exprs='" << musicChannel("0") << "|" << musicChannel("1.3")
              << "':s=44100:d=" << seconds << "[tone];"
              << "anoisesrc=color=pink:amplitude=0.08:r=44100:seed=7:d=" << seconds << "[left];"
              << "anoisesrc=color=pink:amplitude=0.08:r=44100:seed=11:d=" << seconds << "[right];"
              << "[left][right]amerge=inputs=2[noise];"
              << "[tone][noise]amix=inputs=2:normalize=0,aformat=sample_fmts=s16:channel_layouts=stereo";
        if (!ffmpegInto(master, {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                 "-filter_complex", graph.str(), "-c:a", "flac"}))
            return {};
    }
    if (format == "flac") return path;
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel",
                                     "error",  "-y",       "-i",           master};
    argv.insert(argv.end(), codec.begin(), codec.end());
    return ffmpegInto(path, argv) ? path : std::string();
}

std::vector<float> decodeWithFfmpeg(const std::string& path, int rate, int channels) {
    std::string out;
    int rc = runProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", path, "-f", "f32le",
                         "-ac", std::to_string(channels), "-ar", std::to_string(rate), "-"},
                        &out);
    if (rc != 0) return {};
    std::vector<float> samples(out.size() / sizeof(float));
    if (!samples.empty()) std::memcpy(samples.data(), out.data(), samples.size() * sizeof(float));
    return samples;
}

bool tagFile(const std::string& path, const std::string& title, const std::string& artist,
             const std::string& album) {
    TagLib::FileRef f(path.c_str());
    if (f.isNull() || f.tag() == nullptr) return false;
    f.tag()->setTitle(TagLib::String(title, TagLib::String::UTF8));
    f.tag()->setArtist(TagLib::String(artist, TagLib::String::UTF8));
    f.tag()->setAlbum(TagLib::String(album, TagLib::String::UTF8));
    return f.save();
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string corpusPath(const std::string& name) { return std::string(HALYARD_SHARED_DIR) + "/corpus/" + name; }

}  // namespace halyard::test
