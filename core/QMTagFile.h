// The one way the player opens an audio file with TagLib (tags, length,
// cover art). It chooses the file type as TagLib's FileRef does (by the
// extension, then by the content), but first measures what that type would
// make TagLib build (core/tag_nesting.h) and refuses a file whose structures
// nest too deep or would cost TagLib unbounded work: such a file is never
// handed to TagLib, whose recursion would overflow the stack.
//
// Threads: an object is used by one thread; any number of objects may read
// files on as many threads at once.
#pragma once

#include <memory>
#include <string>

#include "core/QMFileStream.h"

namespace TagLib {
class File;
}

class QMTagFile {
public:
    // Opens the regular file at `path`. Nothing is opened for anything else
    // (missing, a folder, a FIFO, a device, a stream address).
    explicit QMTagFile(const std::string& path);
    ~QMTagFile();
    QMTagFile(const QMTagFile&) = delete;
    QMTagFile& operator=(const QMTagFile&) = delete;

    // The file as TagLib read it, or nullptr: no regular file, a type TagLib
    // does not know or cannot read, or a refused file.
    TagLib::File* file() const { return file_.get(); }
    // True when the file was refused for its nesting or for the work it
    // would cost: it holds nothing the player may use.
    bool refused() const { return refused_; }
    // The open file (isOpen() false when there was no regular file), for
    // readers other than TagLib.
    QMFileStream& stream() { return *stream_; }

private:
    // Checks what TagLib's reader of the type would build of the file.
    enum class Type;
    bool safeFor(Type type);
    std::unique_ptr<TagLib::File> create(Type type);

    std::unique_ptr<QMFileStream> stream_;
    std::unique_ptr<TagLib::File> file_;  // reads through stream_, so destroyed first
    bool refused_ = false;
};
