// Waiting in a test for what another thread (the output, the callback
// thread, a server) makes happen: the condition is looked at every couple of
// milliseconds until it holds or the deadline passes. A loaded machine makes
// the test slower, never wrong; only a condition that never comes true uses
// up the deadline.
#pragma once

#include <chrono>
#include <thread>

namespace halyard::test {

// Whether `done()` held before `timeout` passed (it is looked at once more
// at the deadline).
template <class Condition>
bool eventually(Condition&& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace halyard::test
