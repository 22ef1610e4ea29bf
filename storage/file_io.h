// Reading whole files and replacing files without ever leaving a cut one.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace halyard::storage {

enum class ReadResult {
    ok,          // `out` holds the whole file
    missing,     // no file at the path
    unreadable,  // there is something at the path, but not a readable regular file
};

// Reads the regular file at `path` whole into `out` (emptied first). A FIFO,
// a device or a folder is never read (it could block or never end).
ReadResult readWholeFile(const std::string& path, std::string& out);

// Reads the regular file at `path` whole into `out` when it holds at most
// `maxBytes`; false (and `out` empty) for a larger file or one that cannot
// be read.
bool readBoundedFile(const std::string& path, std::size_t maxBytes, std::string& out);

// Opens the regular file at `path` for reading as a stream, or nullptr (also
// for FIFOs, devices and folders). The caller closes it.
std::FILE* openRegularFile(const std::string& path);

// Replaces the file at `path` with `bytes`: the bytes go to a temporary file
// in the same folder, which is flushed to the disk and renamed over `path`,
// so that a crash or a full disk leaves either the old file or the new one
// whole. The new file keeps the old one's permissions (and, where allowed,
// its owner); a new file gets 0666 less the umask. A symbolic link at `path`
// is followed, so the link stays and its target is replaced, or created when
// it does not exist yet. Only a regular file is replaced: a device, a FIFO, a
// socket or a folder at the path is refused before anything is written, as
// is a file that this process may not write. The temporary name fits the
// file system's limit however long the file's name is, and the temporary
// files that earlier saves killed before their end left in the folder are
// removed once they are an hour old. On failure the temporary file is
// removed, the old file is untouched, false is returned and, when `reason`
// is given, it holds why in a few words for the user ("Permission denied",
// "No space left on device", "Read-only file system", "It is a folder").
bool replaceFileAtomically(const std::string& path, std::string_view bytes, std::string* reason = nullptr);

// The system's text for an errno value ("No space left on device").
std::string errnoText(int error);

// Gives the file at `path` a second name beside it, `path` + ".malformed",
// or ".malformed.1", ".malformed.2", ... when those exist already; an
// existing file is never overwritten. The file itself stays where it is.
// true when the copy exists afterwards (or there was no file to keep).
bool keepAside(const std::string& path);

}  // namespace halyard::storage
