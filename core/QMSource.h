// What kind of source a playlist entry names: an internet stream address, an
// address of a kind that is not played, or a local path. Shared by tag
// reading, stream creation, cover art and the playlist file readers.
#pragma once

#include <string>
#include <string_view>

// True when `source` begins with "http://" or "https://" in any case. A path
// that merely contains "http" (a folder named "http stuff") is a file.
bool isInternetStreamAddress(const std::string& source);

// The scheme `source` begins with, in lower case ("ftp" of "FTP://host/a"),
// or "" when it begins with none. A scheme is a letter, then letters, digits,
// "+", "-" or ".", then ":" (RFC 3986); a single letter before ":" is not
// taken for one.
std::string addressScheme(const std::string& source);

// True when `source` is an address that is not played: one with a scheme
// other than http and https (ftp:, rtsp:, data:, mms:, and a file: URL that
// names another host). Decided from the text alone (no file is looked at,
// so the main thread may ask): an absolute path is never one, and a
// relative name with a colon before any "/" is ("./live:set.mp3" is a file).
bool isUnplayableAddress(const std::string& source);

// `text` with its percent escapes decoded into the bytes they stand for; a
// "%" without two hex digits stands for itself. false (and `out` cut short)
// for an escaped NUL, which no path holds.
bool percentDecoded(std::string_view text, std::string& out);

// The local path that a file: URL names on this machine: "file:///p",
// "file://localhost/p" (any case) and "file:/p", percent escapes decoded
// into the bytes they stand for (UTF-8 as written); a "%" without two hex
// digits stands for itself. false for another host, for a path that names
// a drive (file:///C:/...), for an escaped NUL (no path holds one) and for
// anything else.
bool localPathOfFileUrl(std::string_view url, std::string& path);

// True when `path` names a regular file (symbolic links followed). FIFOs,
// devices and folders are not handed to TagLib: opening a FIFO would block.
bool isRegularFile(const std::string& path);
