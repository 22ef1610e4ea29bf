#include "tests/support/private_session_bus.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/child_process.h"

namespace halyard::test {

PrivateSessionBus::PrivateSessionBus() {
    ChildProcess::Options options;
    options.streamStdout = true;
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"}, options);
    if (!daemon_->started()) return;
    // The address is its first line, written once it accepts connections.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string line;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd fd{daemon_->stdoutFd(), POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0) continue;
        char c = 0;
        if (::read(daemon_->stdoutFd(), &c, 1) != 1) break;
        if (c == '\n') {
            address_ = line;
            return;
        }
        line.push_back(c);
    }
}

PrivateSessionBus::~PrivateSessionBus() = default;

}  // namespace halyard::test
