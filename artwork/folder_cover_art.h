// The picture that stands beside an audio file in its folder (cover.jpg,
// Folder.png, front.webp, ...), for files without an embedded one.
#pragma once

#include <cstdint>
#include <string>

// The folder picture of the audio file at `source`: a regular file in the
// same folder (symbolic links followed) named "cover", "folder" or "front"
// with the type "jpg", "jpeg", "png" or "webp", ASCII letters in any case.
// Of several, the largest of those of at most `limit` bytes (among equal
// sizes, the first name in byte order). "" when there is none, for a stream
// address, and when the folder cannot be read. `*tooLarge` (when given)
// receives the largest one passed over for its size, or "". Any thread: it
// touches nothing but the folder.
std::string folderCoverArtPath(const std::string& source, std::uintmax_t limit,
                               std::string* tooLarge = nullptr);
