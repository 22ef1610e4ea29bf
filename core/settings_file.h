// The user's settings file, ~/.config/Halyard/Halyard.conf
// ($XDG_CONFIG_HOME/Halyard/Halyard.conf when that is set), in the INI form
// QSettings writes. The window reads it with QSettings; the command-line
// front, which has no Qt, reads the few settings it needs with the functions
// here, which take the file as QSettings does for them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// [Network] VerifyCertificates: whether https servers' certificates are
// verified (true unless the setting says false).
inline constexpr const char* kNetworkGroup = "Network";
inline constexpr const char* kVerifyCertificatesKey = "VerifyCertificates";
// [Network] ReconnectFor: for how many seconds an internet stream that
// dropped after it played is connected again (0: never).
inline constexpr const char* kReconnectForKey = "ReconnectFor";
inline constexpr unsigned kReconnectForDefault = 120;
// The most it may say: a day.
inline constexpr unsigned kReconnectForMax = 86400;
// [Playback] ReplayGain: off (the default), track or album
// (core/replay_gain.h: replayGainModeFromText).
inline constexpr const char* kPlaybackGroup = "Playback";
inline constexpr const char* kReplayGainKey = "ReplayGain";
// [Playback] Shuffle (a boolean, off unless true) and Repeat (all, the
// default, one or off: parseRepeatMode of core/QMPlayOrder.h), which the
// window's toggles keep (app/playback_settings, by the same rules).
inline constexpr const char* kShuffleSettingKey = "Shuffle";
inline constexpr const char* kRepeatSettingKey = "Repeat";

// The settings file's path: under `xdgConfigHome` when it is set and not
// empty, else under `home`/.config; empty when neither is known.
std::string settingsFilePath(const char* xdgConfigHome, const char* home);

// The text of the settings file at `path`: only a regular file, of at most
// 1 MiB (a settings file is a few lines; anything else is not read), opened
// without waiting on a FIFO or a device. nullopt when it cannot be read.
std::optional<std::string> readSettingsFile(const std::string& path);

// The value of `key` in the section `[group]` of INI text as QSettings
// writes it: "key=value" lines, spaces around the key and the value
// trimmed, a value in double quotes unquoted, lines starting with ';' or
// '#' skipped; the last of repeated keys counts. nullopt when the key is
// not there.
std::optional<std::string> iniValue(std::string_view text, std::string_view group, std::string_view key);

// A setting's text as a boolean: "true" or "1", "false" or "0", in any case;
// nullopt for anything else (the caller keeps its default and says so).
std::optional<bool> settingBool(std::string_view text);

// A setting's text as whole seconds from 0 to `max`: digits only (spaces
// around them trimmed); nullopt for anything else, a sign, a fraction or
// more than `max` (the caller keeps its default and says so).
std::optional<unsigned> settingSeconds(std::string_view text, unsigned max);
