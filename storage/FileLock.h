// An advisory lock on a file beside the one it guards (flock(2)): held by one
// process at a time, released when the object goes or the process ends, so
// a process that dies while it holds the lock never leaves it taken.
#pragma once

#include <chrono>
#include <string>

namespace halyard::storage {

class FileLock {
public:
    // Takes the exclusive lock on `path`, creating the file when it is
    // missing; waits at most `patience` for another holder to let go.
    // locked() tells whether it was taken, reason() why not.
    explicit FileLock(const std::string& path,
                      std::chrono::milliseconds patience = std::chrono::milliseconds(2000));
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool locked() const { return fd_ >= 0; }
    const std::string& reason() const { return reason_; }

private:
    int fd_ = -1;
    std::string reason_;
};

}  // namespace halyard::storage
