#include "storage/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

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

}  // namespace

ReadResult readWholeFile(const std::string& path, std::string& out) {
    out.clear();
    // O_NONBLOCK keeps a FIFO from blocking the open; regular files ignore it.
    Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0) {
        return errno == ENOENT || errno == ENOTDIR ? ReadResult::missing : ReadResult::unreadable;
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return ReadResult::unreadable;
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
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return ReadResult::ok;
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

bool replaceFileAtomically(const std::string& path, std::string_view bytes) {
    if (path.empty()) return false;
    std::string target = path;
    struct stat linkStat {};
    if (::lstat(path.c_str(), &linkStat) == 0 && S_ISLNK(linkStat.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }

    // A file that may not be written stays as it is, as it would if it were
    // opened for writing in place.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
        return false;
    }

    std::string folder;
    std::string name;
    splitPath(target, folder, name);
    if (name.empty()) return false;
    std::string temp = (folder == "/" ? folder : folder + "/") + "." + name + ".XXXXXX";
    Fd out(::mkostemp(temp.data(), O_CLOEXEC));
    if (out.fd < 0) return false;

    struct stat old {};
    mode_t mode;
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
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

    const bool written = ::fchmod(out.fd, mode) == 0 && writeAll(out.fd, bytes) &&
                         ::fsync(out.fd) == 0 && out.close();
    if (!written || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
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
