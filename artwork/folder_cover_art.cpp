#include "artwork/folder_cover_art.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/QMSource.h"

namespace {

constexpr std::array<std::string_view, 3> kStems{"cover", "folder", "front"};
constexpr std::array<std::string_view, 4> kTypes{"jpg", "jpeg", "png", "webp"};

std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// Whether `name` (a file name without its folder) names a folder picture.
bool isFolderCoverArtName(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string stem = lowerAscii(std::string_view(name).substr(0, dot));
    const std::string type = lowerAscii(std::string_view(name).substr(dot + 1));
    return std::find(kStems.begin(), kStems.end(), stem) != kStems.end() &&
           std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end();
}

}  // namespace

std::string folderCoverArtPath(const std::string& source, std::uintmax_t limit, std::string* tooLarge) {
    namespace fs = std::filesystem;
    if (tooLarge != nullptr) tooLarge->clear();
    if (source.empty() || isInternetStreamAddress(source)) return {};
    const fs::path folder = fs::path(source).parent_path();
    if (folder.empty()) return {};

    std::string best;
    std::uintmax_t bestSize = 0;
    std::uintmax_t largestSkipped = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!isFolderCoverArtName(name)) continue;
        std::error_code statError;
        if (!fs::is_regular_file(it->path(), statError)) continue;  // follows links; no FIFO, no folder
        const std::uintmax_t size = fs::file_size(it->path(), statError);
        if (statError || size == 0) continue;
        const std::string path = it->path().string();
        if (size > limit) {
            if (tooLarge != nullptr && (size > largestSkipped || (size == largestSkipped && path < *tooLarge))) {
                largestSkipped = size;
                *tooLarge = path;
            }
            continue;
        }
        if (size > bestSize || (size == bestSize && path < best)) {
            bestSize = size;
            best = path;
        }
    }
    return best;
}
