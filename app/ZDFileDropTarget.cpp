#include "app/ZDFileDropTarget.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEvent>
#include <QMimeData>
#include <QSysInfo>
#include <QUrl>
#include <QWidget>
#include <utility>

#include "app/ZDPlaylistModel.h"

namespace {

// A file URL names a file of this machine when it names no host, or this
// one ("file://otherhost/..." is another machine's file, which a path here
// would not reach).
bool isLocalFileUrl(const QUrl& url) {
    if (!url.isValid() || url.scheme() != QLatin1String("file")) return false;
    const QString host = url.host();
    return host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
}

bool isStreamUrl(const QUrl& url) {
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// What the drop does to the source's data: a copy where offered, else a
// link; never a move, after which the source deletes its files.
Qt::DropAction takenAction(const QDropEvent& event) {
    if (event.possibleActions() & Qt::CopyAction) return Qt::CopyAction;
    if (event.possibleActions() & Qt::LinkAction) return Qt::LinkAction;
    return Qt::IgnoreAction;
}

}  // namespace

ZDFileDropTarget::ZDFileDropTarget(Receiver receiver, QObject* parent)
    : QObject(parent), receiver_(std::move(receiver)) {}

void ZDFileDropTarget::attach(QWidget* window) {
    window->setAcceptDrops(true);
    window->installEventFilter(this);
    for (QWidget* child : window->findChildren<QWidget*>()) {
        if (child->acceptDrops()) child->installEventFilter(this);
    }
}

std::vector<std::string> ZDFileDropTarget::droppedSources(const QMimeData* data) {
    std::vector<std::string> sources;
    if (data == nullptr || !data->hasUrls() ||
        data->hasFormat(QString::fromLatin1(ZDPlaylistModel::kRowMimeType))) {
        return sources;
    }
    for (const QUrl& url : data->urls()) {
        if (isLocalFileUrl(url)) {
            // The encoded path decoded here, not by QUrl: a name that is not
            // UTF-8 keeps its bytes.
            const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
            if (path.startsWith('/') && !path.contains('\0')) sources.push_back(path.toStdString());
        } else if (isStreamUrl(url)) {
            sources.push_back(url.toEncoded().toStdString());
        }
    }
    return sources;
}

bool ZDFileDropTarget::acceptable(const QDropEvent& event) {
    if (checked_ == nullptr || event.mimeData() != checked_) {
        checked_ = event.mimeData();
        checkedHasSources_ = !droppedSources(checked_).empty();
    }
    return checkedHasSources_ && takenAction(event) != Qt::IgnoreAction;
}

bool ZDFileDropTarget::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
            checked_ = nullptr;  // a new drag, or one entering another widget
            [[fallthrough]];
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            // Not ours: the widget has its say, then its parents.
            if (!acceptable(*drag)) return false;
            drag->setDropAction(takenAction(*drag));
            drag->accept();
            return true;
        }
        case QEvent::DragLeave:
            checked_ = nullptr;
            return false;
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            checked_ = nullptr;
            const Qt::DropAction action = takenAction(*drop);
            if (action == Qt::IgnoreAction) return false;
            std::vector<std::string> sources = droppedSources(drop->mimeData());
            if (sources.empty()) return false;
            drop->setDropAction(action);
            drop->accept();
            if (receiver_) receiver_(std::move(sources));
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
    }
}
