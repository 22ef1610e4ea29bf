// Reads the cover art of a track away from the main thread: the picture
// embedded in the file's tags, else the folder's picture (cover.jpg and the
// like), decoded straight to the size it is shown at. Only the newest
// request counts: one not started yet is replaced by the next, and the
// answer of an older one is dropped.
//
// Threads: read(), cancel() and the receivers run on the main thread. The
// worker thread ("halyard-art") reads the file, decodes the picture and
// frees what it read; it touches nothing but its request, and hands the
// decoded picture to the main thread with Qt's queued invocation on this
// object. What the worker read is never kept: the main thread receives only
// the picture at the size asked for. A request may also have the worker
// write the picture to a file (Save, run on the worker after the decode);
// an answer dropped (an older request's, or one whose reader is gone
// before it was handed over) removes the file it wrote.
#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class ZDCoverArtReader : public QObject {
    Q_OBJECT
public:
    // Pictures larger than this (as stored in the tag, or as a file) are
    // passed over with a warning: decoding one would cost hundreds of
    // megabytes for a picture a few hundred pixels wide.
    static constexpr std::size_t kMaxPictureBytes = 32u * 1024u * 1024u;

    enum class Found {
        Picture,     // `image` holds it
        None,        // no picture to show: the default cover art
        NotAPicture  // the file's embedded picture does not decode: nothing is shown
    };
    struct Result {
        Found found = Found::None;
        QImage image;     // at most the size asked for, in both directions
        QString warning;  // why a picture was passed over, or empty
        QString savedFile;  // what Save wrote, or empty; the receiver owns it
    };
    using Receiver = std::function<void(Result)>;
    // Writes a decoded picture to a file on the worker thread and gives its
    // path (empty when nothing was written). It may touch nothing but what
    // it captured.
    using Save = std::function<QString(const QImage& picture)>;

    explicit ZDCoverArtReader(QObject* parent = nullptr);
    // Waits for the picture the worker is reading, if any.
    ~ZDCoverArtReader() override;

    // The picture of the local file `source`, scaled to fit `size` (device
    // pixels; a smaller picture keeps its size), handed to `receiver` once
    // read unless another request or cancel() came first. With `save`, a
    // picture found is also written by it on the worker (Result::savedFile).
    void read(std::string source, QSize size, Receiver receiver, Save save = {});
    // No answer of the requests made so far is delivered.
    void cancel();
    // Whether the newest request has not been answered yet.
    bool isBusy() const { return busy_; }

    // What the worker does for one request (any thread).
    static Result readNow(const std::string& source, QSize size);

private:
    struct Job {
        std::uint64_t ticket = 0;
        std::string source;
        QSize size;
        Save save;
    };
    void workerLoop();
    // The request's answer, read and (with its Save) written (any thread).
    static Result answer(const Job& job);
    void deliver(std::uint64_t ticket, Result result);

    // Main thread only.
    std::uint64_t ticket_ = 0;  // the newest request's
    Receiver receiver_;
    bool busy_ = false;

    // Shared with the worker, under mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Job> pending_;
    bool stopping_ = false;

    std::thread worker_;  // started with the first request, joined by the destructor
};
