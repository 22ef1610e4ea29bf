// A folder mounted through FUSE whose opens of chosen files stall for a
// while, as a file on a stalled network mount or a disk that spins up: the
// caller's open() waits in the kernel (tests/support/stalling_mount.py,
// Debian's python3-fusepy, /dev/fuse and the right to mount). Unmounted
// when the object goes.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace halyard::test {

class ChildProcess;

class StallingMount {
public:
    enum class Access { ReadOnly, Writable };
    // Shows the files of `source` under a mount point of its own (waited for
    // with a deadline), read-only or also to be written: files created,
    // written, renamed and removed, folders made, all in `source`.
    explicit StallingMount(const std::string& source, Access access = Access::ReadOnly);
    ~StallingMount();
    StallingMount(const StallingMount&) = delete;
    StallingMount& operator=(const StallingMount&) = delete;

    // Mounted and serving; else why not, in reason().
    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }
    // The path of `name` (a file of `source`) through the mount.
    std::string path(const std::string& name) const;

    // From now on each open (or creation) of a file whose name `name`
    // matches (a shell pattern: * and ?) waits `stall` before it is
    // answered; a zero stall ends that.
    void stall(const std::string& name, std::chrono::milliseconds stall);
    // How many opens matched by `name` have begun to stall, and how many of
    // those have been answered.
    int opensBegun(const std::string& name) const;
    int opensAnswered(const std::string& name) const;

private:
    int linesOf(const std::string& file) const;

    std::string mountPoint_;
    std::string control_;
    std::unique_ptr<ChildProcess> server_;
    bool mounted_ = false;
    std::string reason_;
};

}  // namespace halyard::test
