#include "core/QMFileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <taglib/tbytevector.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

QMFileStream::QMFileStream(const std::string& path) : path_(path) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; anything
    // but a regular file is closed again at once.
    const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > static_cast<off_t>(std::numeric_limits<long>::max())) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    size_ = static_cast<std::int64_t>(st.st_size);
}

QMFileStream::~QMFileStream() {
    if (fd_ >= 0) ::close(fd_);
}

TagLib::FileName QMFileStream::name() const {
    return path_.c_str();
}

std::size_t QMFileStream::readUncached(std::int64_t offset, char* out, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n =
            ::pread(fd_, out + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return done;
}

std::size_t QMFileStream::readAt(std::int64_t offset, void* out, std::size_t count) {
    if (fd_ < 0 || offset < 0 || offset >= size_ || count == 0) return 0;
    count =
        static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), size_ - offset));
    char* dest = static_cast<char*>(out);
    const bool inWindow = offset >= windowStart_ && offset + static_cast<std::int64_t>(count) <=
                                                        windowStart_ + static_cast<std::int64_t>(windowSize_);
    if (!inWindow) {
        // Large reads (tag bodies, pictures) go straight to the caller.
        if (count > kWindow / 4) return readUncached(offset, dest, count);
        windowStart_ = offset & ~static_cast<std::int64_t>(4095);
        windowSize_ = readUncached(windowStart_, window_, kWindow);
        if (offset + static_cast<std::int64_t>(count) >
            windowStart_ + static_cast<std::int64_t>(windowSize_)) {
            windowSize_ = 0;  // the file shrank under us
            return readUncached(offset, dest, count);
        }
    }
    std::memcpy(dest, window_ + (offset - windowStart_), count);
    return count;
}

TagLib::ByteVector QMFileStream::readBlock(unsigned long length) {
    if (fd_ < 0 || length == 0) return TagLib::ByteVector();
    // As TagLib's own stream: a request beyond the file's size is cut to it
    // before the buffer is made, so a bogus length costs no memory.
    if (length > 1024 && length > static_cast<unsigned long>(size_))
        length = static_cast<unsigned long>(size_);
    TagLib::ByteVector buffer(static_cast<unsigned int>(length));
    const std::size_t got = readAt(position_, buffer.data(), buffer.size());
    buffer.resize(static_cast<unsigned int>(got));
    position_ += static_cast<long>(got);
    return buffer;
}

void QMFileStream::seek(long offset, Position p) {
    if (fd_ < 0) return;
    long base = 0;
    switch (p) {
        case Beginning:
            base = 0;
            break;
        case Current:
            base = position_;
            break;
        case End:
            base = static_cast<long>(size_);
            break;
        default:
            return;
    }
    long target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return;  // refused, as fseek does
    position_ = target;
}
