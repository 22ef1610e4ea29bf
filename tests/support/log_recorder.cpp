#include "tests/support/log_recorder.h"

#include "tests/support/eventually.h"

namespace halyard::test {

LogRecorder::LogRecorder(halyard::log::Level minimum)
    : minimum_(minimum), sink_{&LogRecorder::enabled, &LogRecorder::write, this} {
    halyard::log::setSink(&sink_);
}

LogRecorder::~LogRecorder() { halyard::log::setSink(nullptr); }

bool LogRecorder::enabled(void* self, halyard::log::Level level, halyard::log::Category) {
    return static_cast<int>(level) >= static_cast<int>(static_cast<LogRecorder*>(self)->minimum_);
}

void LogRecorder::write(void* self, halyard::log::Level level, halyard::log::Category category,
                        const char* message) {
    auto* recorder = static_cast<LogRecorder*>(self);
    std::lock_guard<std::mutex> lock(recorder->mutex_);
    recorder->records_.push_back({level, category, message});
}

std::vector<LogRecorder::Record> LogRecorder::records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

int LogRecorder::count(halyard::log::Level level, halyard::log::Category category, std::string_view fragment) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const Record& r : records_) {
        if (r.level == level && r.category == category && r.message.find(fragment) != std::string::npos) ++n;
    }
    return n;
}

bool LogRecorder::waitFor(halyard::log::Level level, halyard::log::Category category, std::string_view fragment,
                          std::chrono::milliseconds timeout) const {
    return eventually([&] { return count(level, category, fragment) > 0; }, timeout);
}

std::string LogRecorder::text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const Record& r : records_) {
        all += halyard::log::levelName(r.level);
        all += ' ';
        all += halyard::log::categoryName(r.category);
        all += ": " + r.message + '\n';
    }
    return all;
}

}  // namespace halyard::test
