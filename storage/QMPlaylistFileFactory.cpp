#include "storage/QMPlaylistFileFactory.h"

#include "storage/QMPlaylistFileM3U.h"
#include "storage/QMPlaylistFileQM3.h"

std::unique_ptr<IQMPlaylistFile> QMPlaylistFileFactory::createPlaylistFile(
    const std::string& path) const {
    const std::size_t dot = path.rfind('.');
    if (dot != std::string::npos) {
        const std::string_view extension = std::string_view(path).substr(dot + 1);
        if (extension == "m3u" || extension == "m3u8" || extension == "qmx") {
            return std::make_unique<QMPlaylistFileM3U>();
        }
    }
    return std::make_unique<QMPlaylistFileQM3>();
}
