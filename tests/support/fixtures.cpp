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
