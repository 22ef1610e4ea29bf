// The other end of ZDMprisService, for a start of halyard that finds a
// window open on the session bus: it hands its command line to that window,
// or sends it a media command (--play-pause, --next, --previous, --stop),
// and exits. Calls wait for their answer (at most kCallTimeout); any thread.
#pragma once

#include <QDBusConnection>
#include <string>
#include <string_view>
#include <vector>

namespace remote {

constexpr int kCallTimeout = 5000;  // milliseconds
// The bus daemon answers a question about names at once; a start waits no
// longer than this for it.
constexpr int kCheckTimeout = 1000;

// The MPRIS Player method that a remote command option names
// ("--play-pause" gives "PlayPause"), or nullptr for any other text.
const char* playerMethodForOption(std::string_view option);

// Whether a window holds the player's name on `bus` (one round trip);
// false without a bus.
bool windowIsOpen(const QDBusConnection& bus);

// The command line's arguments as the open window must read them: relative
// paths made absolute from this process's working folder; addresses, and
// paths that are absolute already, as given.
std::vector<std::string> absoluteArguments(const std::vector<std::string>& arguments);

// Hands the arguments (absoluteArguments) to the open window; false when no
// window took them.
bool openInWindow(const QDBusConnection& bus, const std::vector<std::string>& arguments);
// Asks the open window to come to the front; false when none answered.
bool raiseWindow(const QDBusConnection& bus);

// Sends `method` of the Player interface to the open window; the exit
// status of the command: 0 once the window has carried it out, 1 with a
// message on standard error when there is no bus or no window.
int sendPlayerCommand(const QDBusConnection& bus, const char* method);

}  // namespace remote
