// A read-only TagLib stream over one regular file, opened once: the bytes
// that the nesting scan checks are the bytes TagLib then reads (no second
// open that could find another file), a FIFO or a device is never opened for
// reading, and small reads come from a cached window instead of a system call
// each.
#pragma once

#include <taglib/tiostream.h>

#include <cstddef>
#include <cstdint>
#include <string>

class QMFileStream final : public TagLib::IOStream {
public:
    // Opens `path` for reading. isOpen() is false when there is no regular
    // file at the path (missing, unreadable, a folder, a FIFO, a device).
    explicit QMFileStream(const std::string& path);
    ~QMFileStream() override;
    QMFileStream(const QMFileStream&) = delete;
    QMFileStream& operator=(const QMFileStream&) = delete;

    // TagLib's stream operations, as its own file stream answers them:
    // reads stop at the end of the file, a seek before the start is refused
    // and leaves the position, a seek past the end is allowed. Writing is
    // not possible (the player never writes tags).
    TagLib::FileName name() const override;
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return fd_ >= 0; }
    void seek(long offset, Position p = Beginning) override;
    long tell() const override { return position_; }
    long length() override { return static_cast<long>(size_); }
    void truncate(long) override {}

    // Up to `count` bytes at `offset` into `out`, without moving the
    // position; the number of bytes copied (fewer at the end of the file).
    std::size_t readAt(std::int64_t offset, void* out, std::size_t count);
    // The size of the file when it was opened.
    std::int64_t size() const { return size_; }
    // The descriptor (for readers that are not TagLib), or -1.
    int descriptor() const { return fd_; }

private:
    std::size_t readUncached(std::int64_t offset, char* out, std::size_t count);

    std::string path_;
    int fd_ = -1;
    std::int64_t size_ = 0;
    long position_ = 0;

    // A window of the file around the latest small read.
    static constexpr std::size_t kWindow = 16384;
    char window_[kWindow];
    std::int64_t windowStart_ = 0;
    std::size_t windowSize_ = 0;
};
