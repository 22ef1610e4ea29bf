#include "app/playlist_sources.h"

#include <QCollator>
#include <QFile>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <system_error>

namespace {

constexpr std::array<std::string_view, 18> kAudioFileTypes{"mpg", "mpeg", "mp1",  "m1a", "mp2",  "m2a",
                                                           "mpa", "mp3",  "m4a",  "ogg", "aif",  "aiff",
                                                           "wav", "flac", "alac", "ape", "opus", "wv"};
constexpr std::array<std::string_view, 7> kPlaylistFileTypes{"qm3", "qmx", "qm2", "m3u", "m3u8", "pls", "xspf"};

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

// Names in the order of the user's file manager: the locale's collation
// (accents and case after the letters: "Émile" beside "Emma"), runs of
// digits by their value ("2" before "10"), and byte order where the
// collation finds no difference, so that the order is always the same.
class NameOrder {
public:
    explicit NameOrder(const QLocale& locale) : collator_(collationLocale(locale)) {
        collator_.setNumericMode(true);
        collator_.setCaseSensitivity(Qt::CaseInsensitive);
    }

    // `names` sorted in place (names are file names' bytes, decoded as the
    // file system's names are).
    void sort(std::vector<std::string>& names) const {
        struct Keyed {
            QCollatorSortKey key;
            std::string name;
        };
        std::vector<Keyed> keyed;
        keyed.reserve(names.size());
        for (std::string& name : names) {
            const QString text = QFile::decodeName(QByteArray::fromStdString(name));
            keyed.push_back(Keyed{collator_.sortKey(text), std::move(name)});
        }
        std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
            const int c = a.key.compare(b.key);
            return c != 0 ? c < 0 : a.name < b.name;
        });
        for (std::size_t i = 0; i < names.size(); ++i) names[i] = std::move(keyed[i].name);
    }

    // The C locale (no language chosen) collates by code point, which puts
    // every accented name after "Z" and "10" before "2": English rules
    // then, as a desktop without a language setting shows names.
    static QLocale collationLocale(const QLocale& locale) {
        return locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : locale;
    }

private:
    QCollator collator_;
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
    order.sort(names);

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

std::vector<std::string> audioFilesInFolder(const std::string& folder, const std::atomic<bool>* cancel,
                                            const QLocale& locale) {
    std::vector<std::string> out;
    std::set<std::filesystem::path> visited;
    const NameOrder order(locale);
    collect(std::filesystem::path(folder), order, cancel, visited, out);
    return out;
}
