#include "app/ZDCoverArtReader.h"

#include <pthread.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImageReader>
#include <memory>
#include <system_error>
#include <utility>

#include "artwork/extract_cover_art.h"
#include "artwork/folder_cover_art.h"

namespace {

// The picture from `reader`, decoded at the size that fits `size` when it
// is larger (JPEG scales while it decodes; other formats are scaled once
// decoded, and the full-size picture is dropped at once).
QImage decodeToFit(QImageReader& reader, QSize size) {
    reader.setAutoTransform(true);
    const QSize natural = reader.size();
    if (natural.isValid() && size.isValid() && (natural.width() > size.width() || natural.height() > size.height())) {
        reader.setScaledSize(natural.scaled(size, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (!image.isNull() && size.isValid() && (image.width() > size.width() || image.height() > size.height())) {
        image = image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

QString megabytes(std::uintmax_t bytes) {
    return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1);
}

}  // namespace

ZDCoverArtReader::ZDCoverArtReader(QObject* parent) : QObject(parent) {}

ZDCoverArtReader::~ZDCoverArtReader() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        pending_.reset();
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void ZDCoverArtReader::read(std::string source, QSize size, Receiver receiver, Save save) {
    ++ticket_;
    receiver_ = std::move(receiver);
    busy_ = true;
    {
        const std::lock_guard lock(mutex_);
        pending_ = Job{ticket_, std::move(source), size, std::move(save)};
    }
    wake_.notify_one();
    if (worker_.joinable()) return;
    try {
        worker_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "halyard-art");
            workerLoop();
        });
    } catch (const std::system_error&) {
        // No thread to be had: read here; the answer still comes through the
        // event loop.
        std::optional<Job> job;
        {
            const std::lock_guard lock(mutex_);
            job.swap(pending_);
        }
        if (job) deliver(job->ticket, answer(*job));
    }
}

void ZDCoverArtReader::cancel() {
    ++ticket_;
    receiver_ = nullptr;
    busy_ = false;
    const std::lock_guard lock(mutex_);
    pending_.reset();
}

void ZDCoverArtReader::workerLoop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
            if (stopping_) return;
            job = std::move(*pending_);
            pending_.reset();
        }
        deliver(job.ticket, answer(job));
    }
}

ZDCoverArtReader::Result ZDCoverArtReader::answer(const Job& job) {
    Result result = readNow(job.source, job.size);
    if (job.save && result.found == Found::Picture) result.savedFile = job.save(result.image);
    return result;
}

void ZDCoverArtReader::deliver(std::uint64_t ticket, Result result) {
    // The file written goes with the answer: removed when the answer is
    // dropped, here or with the queued call itself when this object is
    // destroyed before it ran.
    std::shared_ptr<QString> savedFile(new QString(std::exchange(result.savedFile, QString())), [](QString* file) {
        if (!file->isEmpty()) QFile::remove(*file);
        delete file;
    });
    // Hand-off: the picture goes to the main thread, where only the newest
    // request's answer is taken.
    QMetaObject::invokeMethod(
        this,
        [this, ticket, result = std::move(result), savedFile = std::move(savedFile)]() mutable {
            if (ticket != ticket_) return;
            busy_ = false;
            Receiver receiver = std::move(receiver_);
            receiver_ = nullptr;
            if (!receiver) return;
            result.savedFile = std::exchange(*savedFile, QString());
            receiver(std::move(result));
        },
        Qt::QueuedConnection);
}

ZDCoverArtReader::Result ZDCoverArtReader::readNow(const std::string& source, QSize size) {
    Result result;
    {
        EmbeddedCoverArt embedded = readEmbeddedCoverArt(source, kMaxPictureBytes);
        if (embedded.tooLarge()) {
            result.warning = QStringLiteral("The picture in %1 is %2 MB, over the %3 MB a picture may have: not shown")
                                 .arg(QFile::decodeName(source.c_str()), megabytes(embedded.size),
                                      megabytes(kMaxPictureBytes));
        } else if (!embedded.bytes.empty()) {
            // Read in place: the bytes are freed as this block ends.
            const QByteArray bytes = QByteArray::fromRawData(embedded.bytes.data(),
                                                             static_cast<qsizetype>(embedded.bytes.size()));
            QBuffer buffer;
            buffer.setData(bytes);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            result.image = decodeToFit(reader, size);
            result.found = result.image.isNull() ? Found::NotAPicture : Found::Picture;
            return result;
        }
    }
    std::string skipped;
    const std::string folderPicture = folderCoverArtPath(source, kMaxPictureBytes, &skipped);
    if (!skipped.empty() && folderPicture.empty() && result.warning.isEmpty()) {
        result.warning = QStringLiteral("The picture %1 is over the %2 MB a picture may have: not shown")
                             .arg(QFile::decodeName(skipped.c_str()), megabytes(kMaxPictureBytes));
    }
    if (folderPicture.empty()) return result;
    QImageReader reader(QFile::decodeName(folderPicture.c_str()));
    result.image = decodeToFit(reader, size);
    // A folder picture that does not decode (a type without its image
    // plugin, a broken file) is as good as none.
    result.found = result.image.isNull() ? Found::None : Found::Picture;
    return result;
}
