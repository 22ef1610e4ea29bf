#include "tests/support/stalling_mount.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/fixtures.h"

namespace halyard::test {

namespace fs = std::filesystem;

StallingMount::StallingMount(const std::string& source, Access access) {
    static std::atomic<int> made{0};
    const std::string stem = scratchPath("stalling-mount-" + std::to_string(made.fetch_add(1)));
    mountPoint_ = stem + "-view";
    control_ = stem + "-control";
    std::error_code error;
    fs::create_directories(mountPoint_, error);
    fs::create_directories(control_, error);
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        reason_ = "/dev/fuse cannot be opened";
        return;
    }
    // Debian's interpreter, which has Debian's python3-fusepy.
    std::vector<std::string> command{"/usr/bin/python3",
                                     std::string(HALYARD_SOURCE_DIR) + "/tests/support/stalling_mount.py", source,
                                     mountPoint_, control_};
    if (access == Access::Writable) command.push_back("writable");
    server_ = std::make_unique<ChildProcess>(command);
    if (!server_->started()) {
        reason_ = "the FUSE server did not start";
        return;
    }
    // Mounted once the mount point is on a device of its own (the source's
    // files show through it).
    struct stat parent {};
    const bool parentKnown = ::stat(fs::path(mountPoint_).parent_path().c_str(), &parent) == 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        struct stat point {};
        if (parentKnown && ::stat(mountPoint_.c_str(), &point) == 0 && point.st_dev != parent.st_dev) {
            mounted_ = true;
            return;
        }
        if (!server_->running()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    server_->wait(std::chrono::milliseconds(100));
    reason_ = "the FUSE server did not mount (is python3-fusepy installed?): " + server_->err();
}

StallingMount::~StallingMount() {
    if (server_ && server_->started()) {
        // Detached at once, also while an open still stalls; the server then
        // ends by itself, or is killed with the object.
        ::umount2(mountPoint_.c_str(), MNT_DETACH);
        server_->wait(std::chrono::seconds(5));
    }
}

std::string StallingMount::path(const std::string& name) const { return mountPoint_ + "/" + name; }

void StallingMount::stall(const std::string& name, std::chrono::milliseconds stall) {
    std::ofstream(control_ + "/stall-" + name, std::ios::trunc) << static_cast<double>(stall.count()) / 1000.0;
}

int StallingMount::opensBegun(const std::string& name) const { return linesOf(control_ + "/opening-" + name); }

int StallingMount::opensAnswered(const std::string& name) const { return linesOf(control_ + "/opened-" + name); }

int StallingMount::linesOf(const std::string& file) const {
    std::ifstream in(file);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

}  // namespace halyard::test
