/*
 * Carries a message from the logging macro to the sink that is set, or to standard error when none
 * is. write() formats into a stack buffer and passes the text to writeText(), which picks the
 * destination; enabled() makes the same choice for the question asked beforehand. Both load one
 * atomic sink pointer afresh on each call, so the sink can change between the question and the
 * message.
 */
#include "log/log.h"

#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace halyard::log {
namespace {

std::atomic<const Sink*> g_sink{nullptr};
std::atomic<int> g_standardErrorLevel{static_cast<int>(kDefaultLevel)};

constexpr const char* kCategoryNames[kCategoryCount] = {"audio",    "core",     "player", "storage",
                                                       "artwork",  "spectrum", "ffmpeg", "output"};
constexpr const char* kLevelNames[] = {"debug", "info", "warning", "error"};

// Appends `text` to `out` (capacity `size`, `*used` so far), as much as fits.
void append(char* out, std::size_t size, std::size_t* used, const char* text) {
    const std::size_t length = std::strlen(text);
    const std::size_t room = size - *used;
    const std::size_t taken = length < room ? length : room;
    std::memcpy(out + *used, text, taken);
    *used += taken;
}

// "halyard: warning: MESSAGE\n" in one write(), so that lines of threads
// logging at once do not interleave.
void writeStandardError(Level level, Category category, const char* message) {
    // The 64 spare bytes hold the prefix and the newline: the longest prefix, "halyard: debug:
    // spectrum: ", takes 26, so a message from write(), at most 1023 bytes, fits whole. A much
    // longer one given straight to writeText() is cut here without a mark.
    char line[kMaxMessageBytes + 64];
    std::size_t used = 0;
    append(line, sizeof line - 1, &used, "halyard: ");
    if (level != Level::Info) {
        append(line, sizeof line - 1, &used, levelName(level));
        append(line, sizeof line - 1, &used, ": ");
    }
    if (level == Level::Debug) {
        append(line, sizeof line - 1, &used, categoryName(category));
        append(line, sizeof line - 1, &used, ": ");
    }
    append(line, sizeof line - 1, &used, message);
    line[used++] = '\n';
    std::size_t done = 0;
    // A write() may take only part of the line, so the loop sends the rest; an error other than
    // EINTR drops what remains.
    while (done < used) {
        const ssize_t n = ::write(STDERR_FILENO, line + done, used - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

bool forwardEnabled(void*, Level level, Category category) { return enabled(level, category); }

void forwardWrite(void*, Level level, Category category, const char* message) { writeText(level, category, message); }

// Must not be set as this copy's own sink: enabled() and writeText() would then call themselves
// without end.
const Sink kForwarder{&forwardEnabled, &forwardWrite, nullptr};

bool valid(Category category) {
    const int index = static_cast<int>(category);
    return index >= 0 && index < kCategoryCount;
}

bool valid(Level level) {
    return static_cast<int>(level) >= static_cast<int>(Level::Debug) &&
           static_cast<int>(level) <= static_cast<int>(Level::Error);
}

}  // namespace

const char* categoryName(Category category) {
    return valid(category) ? kCategoryNames[static_cast<int>(category)] : "?";
}

const char* levelName(Level level) { return valid(level) ? kLevelNames[static_cast<int>(level)] : "?"; }

bool levelFromName(const char* name, Level* level) {
    if (name == nullptr) return false;
    for (int i = 0; i <= static_cast<int>(Level::Error); ++i) {
        if (strcasecmp(name, kLevelNames[i]) == 0) {
            *level = static_cast<Level>(i);
            return true;
        }
    }
    return false;
}

// Release pairs with the acquire loads in enabled() and writeText(): a thread that sees the new
// pointer also sees the fields filled in before it was set.
void setSink(const Sink* sink) { g_sink.store(sink, std::memory_order_release); }

void setStandardErrorLevel(Level minimum) {
    g_standardErrorLevel.store(static_cast<int>(minimum), std::memory_order_relaxed);
}

const Sink* forwarder() { return &kForwarder; }

bool enabled(Level level, Category category) {
    if (const Sink* sink = g_sink.load(std::memory_order_acquire))
        return sink->enabled(sink->context, level, category);
    return static_cast<int>(level) >= g_standardErrorLevel.load(std::memory_order_relaxed);
}

void write(Level level, Category category, const char* format, ...) {
    char message[kMaxMessageBytes];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (length < 0) return;
    // vsnprintf returns the length the whole text needs, so 1024 or more means it was cut. The
    // mark and its terminator take 4 bytes, so the search starts at 1020; if a three-byte
    // character fills 1018 to 1020, it steps back to 1018 and the whole character goes.
    if (static_cast<std::size_t>(length) >= sizeof message) {
        // Cut where a character starts, leaving room for the mark.
        std::size_t cut = sizeof message - 4;
        while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
        std::memcpy(message + cut, "...", 4);
    }
    writeText(level, category, message);
}

void writeText(Level level, Category category, const char* message) {
    if (const Sink* sink = g_sink.load(std::memory_order_acquire)) {
        sink->write(sink->context, level, category, message);
        return;
    }
    writeStandardError(level, category, message);
}

}  // namespace halyard::log
