// The libraries' one way to report what happened: a message with a level and
// the library it comes from, handed to a sink the program sets.
//
//   HALYARD_LOG(Warning, Output, "PulseAudio connection lost, reconnecting");
//   HALYARD_LOG(Debug, Audio, "output %s opened: %d Hz", name, rate);
//
// The macro asks the sink whether it wants the message (an atomic load and
// a call) before its arguments are evaluated or anything is formatted, so a
// debug message costs next to nothing while debug is off. A message that is
// wanted is formatted into a buffer on the caller's stack (kMaxMessageBytes,
// a longer one is cut at a UTF-8 boundary and ends in "..."): no allocation
// here; the sink may allocate, so the output thread logs only rare events
// (its device lost or back), never per piece it renders.
//
// Without a sink set, messages of kDefaultLevel and above go to standard
// error, one write() each ("halyard: ..."); setStandardErrorLevel() moves
// that threshold. Any thread may log at any time, concurrently: a sink's
// functions must be thread-safe. setSink() is meant for the start of main
// (and for tests); a sink must stay valid for as long as anything may log
// (static storage), since a thread may still be inside the one replaced.
//
// Each copy of this code has a sink of its own: a module loaded with dlopen
// (libhalyard_ffmpeg.so, libhalyard_output.so) links its own copy, and its
// loader hands it forwarder(), so that the module's messages reach the
// program's sink, whichever it is at the time.
#pragma once

#include <cstddef>

namespace halyard::log {

enum class Level : int { Debug = 0, Info = 1, Warning = 2, Error = 3 };

// One per library (and module) that logs.
enum class Category : int { Audio, Core, Player, Storage, Artwork, Spectrum, Ffmpeg, Output };
inline constexpr int kCategoryCount = 8;

// "audio", "core", ... (the Qt categories are "halyard." and this); "debug",
// "info", "warning", "error".
const char* categoryName(Category category);
const char* levelName(Level level);
// The level named `name` (as levelName gives it, any case); false for
// anything else, *level untouched.
bool levelFromName(const char* name, Level* level);

struct Sink {
    // Whether a message of `level` from `category` would be kept. Called
    // before every message, so it must be cheap.
    bool (*enabled)(void* context, Level level, Category category);
    // One whole message: UTF-8, no trailing newline.
    void (*write)(void* context, Level level, Category category, const char* message);
    void* context;
};

inline constexpr Level kDefaultLevel = Level::Info;
inline constexpr std::size_t kMaxMessageBytes = 1024;

// The sink every message goes to from now on; nullptr: standard error again.
void setSink(const Sink* sink);
// The threshold of standard error while no sink is set.
void setStandardErrorLevel(Level minimum);
// A sink that hands every question and message to this copy's current sink.
const Sink* forwarder();

bool enabled(Level level, Category category);
// Formats and writes, whether or not enabled() (the macro asks first).
void write(Level level, Category category, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Writes `message` as it stands.
void writeText(Level level, Category category, const char* message);

}  // namespace halyard::log

#define HALYARD_LOG(level, category, ...)                                                            \
    do {                                                                                             \
        if (::halyard::log::enabled(::halyard::log::Level::level, ::halyard::log::Category::category)) \
            ::halyard::log::write(::halyard::log::Level::level, ::halyard::log::Category::category,  \
                                  __VA_ARGS__);                                                      \
    } while (false)
