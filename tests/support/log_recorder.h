// A log sink for tests: while it lives, every message of the libraries (and,
// through their loaders, of the modules) is recorded instead of written, so
// that a test can assert on the warnings a fault gives. One at a time.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"

namespace halyard::test {

class LogRecorder {
public:
    struct Record {
        halyard::log::Level level;
        halyard::log::Category category;
        std::string message;
    };

    // Records messages of `minimum` and above (every level by default).
    explicit LogRecorder(halyard::log::Level minimum = halyard::log::Level::Debug);
    ~LogRecorder();  // standard error again
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    std::vector<Record> records() const;
    // How many records of `level` and `category` contain `fragment`.
    int count(halyard::log::Level level, halyard::log::Category category, std::string_view fragment) const;
    // Whether one such record arrives before `timeout` (or is there).
    bool waitFor(halyard::log::Level level, halyard::log::Category category, std::string_view fragment,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Every record, one a line ("warning output: ..."), for failure messages.
    std::string text() const;

private:
    static bool enabled(void* self, halyard::log::Level level, halyard::log::Category category);
    static void write(void* self, halyard::log::Level level, halyard::log::Category category, const char* message);

    const halyard::log::Level minimum_;
    const halyard::log::Sink sink_;
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

}  // namespace halyard::test
