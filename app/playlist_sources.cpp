#include "app/playlist_sources.h"

#include <QString>
#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace {

bool hasTypeIn(std::string_view name, const QStringList& types) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view tail = name.substr(dot + 1);
    if (tail.find('/') != std::string_view::npos) return false;  // a dot in a folder's name
    const QString extension = QString::fromUtf8(tail.data(), static_cast<qsizetype>(tail.size()));
    return types.contains(extension, Qt::CaseInsensitive);
}

// Names as people sort them: runs of digits by their value ("2" before
// "10"), everything else without regard to case, and byte order where
// those find no difference. Independent of the locale, so a folder reads
// the same everywhere.
struct NameOrder {
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    static int compareNatural(const std::string& a, const std::string& b) {
        std::size_t i = 0;
        std::size_t j = 0;
        while (i < a.size() && j < b.size()) {
            if (isDigit(a[i]) && isDigit(b[j])) {
                std::size_t ei = i;
                std::size_t ej = j;
                while (ei < a.size() && isDigit(a[ei])) ++ei;
                while (ej < b.size() && isDigit(b[ej])) ++ej;
                std::size_t si = i;
                std::size_t sj = j;
                while (si + 1 < ei && a[si] == '0') ++si;  // the value, without leading zeros
                while (sj + 1 < ej && b[sj] == '0') ++sj;
                if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
                const int digits = a.compare(si, ei - si, b, sj, ej - sj);
                if (digits != 0) return digits;
                i = ei;
                j = ej;
                continue;
            }
            const auto lower = [](char c) {
                return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            };
            const unsigned char ca = static_cast<unsigned char>(lower(a[i]));
            const unsigned char cb = static_cast<unsigned char>(lower(b[j]));
            if (ca != cb) return ca < cb ? -1 : 1;
            ++i;
            ++j;
        }
        if (i < a.size()) return 1;
        if (j < b.size()) return -1;
        return 0;
    }

    bool operator()(const std::string& a, const std::string& b) const {
        const int c = compareNatural(a, b);
        if (c != 0) return c < 0;
        return a < b;
    }
};

void collect(const std::filesystem::path& folder, const NameOrder& order,
             std::set<std::filesystem::path>& visited, std::vector<std::string>& out) {
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(folder, ec);
    if (ec || !visited.insert(real).second) return;

    std::vector<std::string> names;
    std::filesystem::directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied,
                                           ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!name.empty() && name[0] != '.') names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(), order);

    for (const std::string& name : names) {
        const std::filesystem::path path = folder / name;
        std::error_code statError;
        const std::filesystem::file_status status = std::filesystem::status(path, statError);
        if (statError) continue;
        if (std::filesystem::is_directory(status)) {
            collect(path, order, visited, out);
        } else if (std::filesystem::is_regular_file(status) && hasAudioFileType(name)) {
            out.push_back(path.string());
        }
    }
}

}  // namespace

const QStringList& audioFileTypes() {
    static const QStringList types{"mpg", "mpeg", "mp1",  "m1a", "mp2",  "m2a",  "mpa", "mp3",  "m4a",
                                   "ogg", "aif",  "aiff", "wav", "flac", "alac", "ape", "opus", "wv"};
    return types;
}

const QStringList& playlistFileTypes() {
    static const QStringList types{"qm3", "qmx", "qm2", "m3u", "m3u8"};
    return types;
}

bool hasAudioFileType(std::string_view name) {
    return hasTypeIn(name, audioFileTypes());
}

bool hasPlaylistFileType(std::string_view name) {
    return hasTypeIn(name, playlistFileTypes());
}

std::vector<std::string> audioFilesInFolder(const std::string& folder) {
    std::vector<std::string> out;
    std::set<std::filesystem::path> visited;
    const NameOrder order;
    collect(std::filesystem::path(folder), order, visited, out);
    return out;
}

std::vector<std::unique_ptr<QMPlaylistEntry>> readEntries(const std::vector<std::string>& sources) {
    std::vector<std::unique_ptr<QMPlaylistEntry>> entries;
    entries.reserve(sources.size());
    for (const std::string& source : sources) entries.push_back(std::make_unique<QMPlaylistEntry>(source));
    return entries;
}
