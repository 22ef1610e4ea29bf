// A D-Bus session bus of the test's own (dbus-daemon --session), so that
// what a test registers or counts on it meets no other test running at the
// same time. Stopped when the object goes.
#pragma once

#include <memory>
#include <string>

namespace halyard::test {

class ChildProcess;

class PrivateSessionBus {
public:
    // Starts the daemon and waits (at most 10 s) for its address.
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // The bus's address for DBUS_SESSION_BUS_ADDRESS; empty when the daemon
    // did not start.
    const std::string& address() const { return address_; }

private:
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
};

}  // namespace halyard::test
