#include "app/playlist_sources.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <system_error>

namespace {

constexpr std::array<std::string_view, 18> kAudioFileTypes{"mpg", "mpeg", "mp1",  "m1a", "mp2",  "m2a",
                                                           "mpa", "mp3",  "m4a",  "ogg", "aif",  "aiff",
                                                           "wav", "flac", "alac", "ape", "opus", "wv"};
constexpr std::array<std::string_view, 5> kPlaylistFileTypes{"qm3", "qmx", "qm2", "m3u", "m3u8"};

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

template <std::size_t N>
bool hasTypeIn(std::string_view name, const std::array<std::string_view, N>& types) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view tail = name.substr(dot + 1);
    return std::any_of(types.begin(), types.end(), [tail](std::string_view type) {
        return tail.size() == type.size() && std::equal(tail.begin(), tail.end(), type.begin(),
                                                        [](char a, char b) { return lowerAscii(a) == b; });
    });
}

template <std::size_t N>
QStringList toStringList(const std::array<std::string_view, N>& types) {
    QStringList list;
    for (std::string_view type : types)
        list.push_back(QString::fromLatin1(type.data(), static_cast<qsizetype>(type.size())));
    return list;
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
            const unsigned char ca = static_cast<unsigned char>(lowerAscii(a[i]));
            const unsigned char cb = static_cast<unsigned char>(lowerAscii(b[j]));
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

void collect(const std::filesystem::path& folder, const NameOrder& order, const std::atomic<bool>* cancel,
             std::set<std::filesystem::path>& visited, std::vector<std::string>& out) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return;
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
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return;
        const std::filesystem::path path = folder / name;
        std::error_code statError;
        const std::filesystem::file_status status = std::filesystem::status(path, statError);
        if (statError) continue;
        if (std::filesystem::is_directory(status)) {
            collect(path, order, cancel, visited, out);
        } else if (std::filesystem::is_regular_file(status) && hasAudioFileType(name)) {
            out.push_back(path.string());
        }
    }
}

}  // namespace

const QStringList& audioFileTypes() {
    static const QStringList types = toStringList(kAudioFileTypes);
    return types;
}

const QStringList& playlistFileTypes() {
    static const QStringList types = toStringList(kPlaylistFileTypes);
    return types;
}

bool hasAudioFileType(std::string_view name) {
    return hasTypeIn(name, kAudioFileTypes);
}

bool hasPlaylistFileType(std::string_view name) {
    return hasTypeIn(name, kPlaylistFileTypes);
}

std::vector<std::string> audioFilesInFolder(const std::string& folder, const std::atomic<bool>* cancel) {
    std::vector<std::string> out;
    std::set<std::filesystem::path> visited;
    const NameOrder order;
    collect(std::filesystem::path(folder), order, cancel, visited, out);
    return out;
}
