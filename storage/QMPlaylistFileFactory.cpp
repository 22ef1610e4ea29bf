#include "storage/QMPlaylistFileFactory.h"

#include "storage/QMPlaylistFileM3U.h"
#include "storage/QMPlaylistFilePLS.h"
#include "storage/QMPlaylistFileXSPF.h"
#include "storage/QMPlaylistFileQM3.h"

namespace {

bool isM3uExtension(std::string_view extension) {
    return extension == "m3u" || extension == "m3u8" || extension == "qmx";
}

std::string_view extensionOf(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return std::string_view(path).substr(dot + 1);
}

}  // namespace

bool QMPlaylistFileFactory::isEntryList(const std::string& path) {
    const std::string_view extension = extensionOf(path);
    return isM3uExtension(extension) || extension == "pls" || extension == "xspf";
}

std::unique_ptr<IQMPlaylistFile> QMPlaylistFileFactory::createPlaylistFile(
    const std::string& path) const {
    const std::string_view extension = extensionOf(path);
    if (isM3uExtension(extension)) return std::make_unique<QMPlaylistFileM3U>();
    if (extension == "pls") return std::make_unique<QMPlaylistFilePLS>();
    if (extension == "xspf") return std::make_unique<QMPlaylistFileXSPF>();
    return std::make_unique<QMPlaylistFileQM3>();
}
