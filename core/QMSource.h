// What kind of source a playlist entry names: an internet stream address or
// a local path. Shared by tag reading, stream creation and cover art.
#pragma once

#include <string>

// True when `source` begins with "http://" or "https://" in any case. A path
// that merely contains "http" (a folder named "http stuff") is a file.
bool isInternetStreamAddress(const std::string& source);

// True when `path` names a regular file (symbolic links followed). FIFOs,
// devices and folders are not handed to TagLib: opening a FIFO would block.
bool isRegularFile(const std::string& path);
