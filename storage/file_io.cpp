#include "storage/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string_view>
#include <system_error>

namespace halyard::storage {
namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // Closes now and reports the outcome (a delayed write error shows here).
    bool close() {
        const int f = fd;
        fd = -1;
        return ::close(f) == 0;
    }
};

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The process's umask, read without changing it (umask(2) can only be read
// by setting it, which would race other threads creating files).
mode_t currentUmask() {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> status(std::fopen("/proc/self/status", "re"),
                                                           &std::fclose);
    if (status) {
        char line[256];
        while (std::fgets(line, sizeof line, status.get()) != nullptr) {
            unsigned int mask = 0;
            if (std::sscanf(line, "Umask: %o", &mask) == 1) return static_cast<mode_t>(mask & 0777);
        }
    }
    return 022;
}

// Splits `path` into its folder ("." when it has none) and its last part.
void splitPath(const std::string& path, std::string& folder, std::string& name) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = path;
    } else {
        folder = slash == 0 ? std::string("/") : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

void syncFolder(const std::string& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0) ::fsync(dir.fd);
}

// Copies the file at `from` to a new file `to`, failing when `to` exists.
bool copyToNewFile(const std::string& from, const std::string& to, bool& exists) {
    exists = false;
    std::string bytes;
    if (readWholeFile(from, bytes) != ReadResult::ok) return false;
    struct stat st {};
    const mode_t mode = ::stat(from.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0600;
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (out.fd < 0) {
        exists = errno == EEXIST;
        return false;
    }
    if (!writeAll(out.fd, bytes) || ::fsync(out.fd) != 0 || !out.close()) {
        ::unlink(to.c_str());
        return false;
    }
    return true;
}

// What a save writes to: `path` itself, or, through a symbolic link (or a
// chain of them), the file the last link names, which the save creates when
// it does not exist yet, so that the link stays a link. false for a loop of
// links.
bool saveTarget(const std::string& path, std::string& target) {
    if (path.empty()) return false;
    errno = 0;  // stays 0 for a loop of links
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {  // the kernel's own limit
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = std::move(current);
            return true;
        }
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) >= link.size()) {
            errno = ENAMETOOLONG;
            return false;
        }
        link.resize(static_cast<std::size_t>(n));
        if (link.empty()) {
            errno = ENOENT;
            return false;
        }
        if (link.front() == '/') {
            current = std::move(link);
        } else {
            const std::size_t slash = current.rfind('/');
            current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + link;
        }
    }
    return false;
}

// Temporary files of a save end in this, then mkostemp's six letters and
// digits; the name before it is the saved file's, hidden.
constexpr std::string_view kTemporaryMark = ".halyard-save.";
constexpr std::size_t kRandomLetters = 6;

// The name of the temporary file for saving `name` in `folder`: "." + name +
// the mark + "XXXXXX", with the name cut (at a character boundary) so that
// the whole fits the file system's limit on a name.
std::string temporaryName(const std::string& folder, const std::string& name) {
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    const std::size_t max = limit > 0 ? static_cast<std::size_t>(limit) : 255;
    const std::size_t fixed = 1 + kTemporaryMark.size() + kRandomLetters;
    std::size_t keep = name.size();
    if (fixed + keep > max) {
        keep = max > fixed ? max - fixed : 0;
        // Never cut a UTF-8 sequence: back up over continuation bytes.
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xc0) == 0x80) --keep;
    }
    return "." + name.substr(0, keep) + std::string(kTemporaryMark) + std::string(kRandomLetters, 'X');
}

bool isTemporaryName(std::string_view name) {
    if (name.size() < 1 + kTemporaryMark.size() + kRandomLetters || name.front() != '.') return false;
    const std::string_view letters = name.substr(name.size() - kRandomLetters);
    for (char c : letters) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) return false;
    }
    return name.substr(name.size() - kRandomLetters - kTemporaryMark.size(), kTemporaryMark.size()) ==
           kTemporaryMark;
}

// Removes the temporary files in `folder` that a save killed before its end
// left behind: regular files of this user, named as a save names them, last
// written more than an hour ago (a save still running elsewhere writes its
// file within seconds).
void removeStaleTemporaries(const std::string& folder) {
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        ::close(dirFd);
        return;
    }
    const std::time_t cutoff = std::time(nullptr) - 3600;
    while (const dirent* e = ::readdir(dir)) {
        if (!isTemporaryName(e->d_name)) continue;
        struct stat st {};
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_mtime >= cutoff) continue;
        ::unlinkat(dirFd, e->d_name, 0);
    }
    ::closedir(dir);  // closes dirFd
}

}  // namespace

std::string errnoText(int error) {
    // The generic category gives strerror's text without its shared buffer.
    return std::error_code(error, std::generic_category()).message();
}

namespace {

// Reads the regular file at `path` into `out`, at most `limit` bytes: a
// longer file is unreadable here (and `out` empty).
ReadResult readRegularFile(const std::string& path, std::string& out, std::size_t limit) {
    out.clear();
    // O_NONBLOCK keeps a FIFO from blocking the open; regular files ignore it.
    Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0) {
        return errno == ENOENT || errno == ENOTDIR ? ReadResult::missing : ReadResult::unreadable;
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return ReadResult::unreadable;
    if (static_cast<std::uint64_t>(st.st_size) > limit) return ReadResult::unreadable;
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            out.clear();
            return ReadResult::unreadable;
        }
        if (static_cast<std::size_t>(n) > limit - out.size()) {  // it grew while being read
            out.clear();
            return ReadResult::unreadable;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return ReadResult::ok;
}

}  // namespace

ReadResult readWholeFile(const std::string& path, std::string& out) {
    return readRegularFile(path, out, static_cast<std::size_t>(-1));
}

bool readBoundedFile(const std::string& path, std::size_t maxBytes, std::string& out) {
    return readRegularFile(path, out, maxBytes) == ReadResult::ok;
}

std::FILE* openRegularFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "r");
    if (file == nullptr) ::close(fd);
    return file;
}

bool replaceFileAtomically(const std::string& path, std::string_view bytes, std::string* reason) {
    // The reason of a failure: errno's text as it stands at the failing
    // call, or a text of our own for a refusal that has no errno.
    auto fail = [reason](const char* own = nullptr) {
        if (reason != nullptr) *reason = own != nullptr ? std::string(own) : errnoText(errno);
        return false;
    };
    std::string target;
    if (path.empty()) return fail("No file name was given");
    if (!saveTarget(path, target)) return fail(errno == 0 ? "Too many levels of symbolic links" : nullptr);

    // Only a regular file is ever replaced: renaming over a device, a FIFO or
    // a socket would take its name from it, and a folder cannot be replaced.
    struct stat old {};
    const bool exists = ::lstat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) return fail("It is a folder");
    if (exists && !S_ISREG(old.st_mode)) return fail("It is not a regular file");
    if (!exists && errno != ENOENT) return fail();

    // A file that may not be written stays as it is, as it would if it were
    // opened for writing in place.
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return fail();

    std::string folder;
    std::string name;
    splitPath(target, folder, name);
    if (name.empty()) return fail("No file name was given");
    removeStaleTemporaries(folder);

    std::string temp = (folder == "/" ? folder : folder + "/") + temporaryName(folder, name);
    Fd out(::mkostemp(temp.data(), O_CLOEXEC));
    if (out.fd < 0) return fail();

    mode_t mode;
    if (exists) {
        mode = old.st_mode & 07777;
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
            // Only possible with the privilege to do so; the mode is kept
            // either way.
            if (::fchown(out.fd, old.st_uid, old.st_gid) != 0) {
                mode &= 0777;
            }
        }
    } else {
        mode = 0666 & ~currentUmask();
    }

    const bool written =
        ::fchmod(out.fd, mode) == 0 && writeAll(out.fd, bytes) && ::fsync(out.fd) == 0 && out.close();
    if (!written || ::rename(temp.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        errno = error;
        return fail();
    }
    syncFolder(folder);
    return true;
}

bool keepAside(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
    std::string folder;
    std::string name;
    splitPath(path, folder, name);
    for (int attempt = 0; attempt < 10000; ++attempt) {
        const std::string candidate =
            path + ".malformed" + (attempt == 0 ? std::string() : "." + std::to_string(attempt));
        // A hard link gives the file a second name at once, without a moment
        // in which it has none; link() never replaces an existing file.
        // A symbolic link at `path` is followed, so that the kept name holds
        // the bytes that replaceFileAtomically is about to replace.
        if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            syncFolder(folder);
            return true;
        }
        if (errno == EEXIST) continue;
        if (errno == ENOENT) return true;
        // No hard links here (or the link count is full): copy instead.
        bool exists = false;
        if (copyToNewFile(path, candidate, exists)) {
            syncFolder(folder);
            return true;
        }
        if (!exists) return false;
    }
    return false;
}

}  // namespace halyard::storage
