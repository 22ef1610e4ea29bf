#include "core/QMSource.h"

#include <sys/stat.h>

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool startsWithNoCase(std::string_view text, std::string_view lowerPrefix) {
    if (text.size() < lowerPrefix.size()) return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        if (lower(text[i]) != lowerPrefix[i]) return false;
    }
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// "C:\..." or "C:/...": a path of another system's drive.
bool isDrivePath(std::string_view text) {
    return text.size() >= 3 && lower(text[0]) >= 'a' && lower(text[0]) <= 'z' && text[1] == ':' &&
           (text[2] == '\\' || text[2] == '/');
}

}  // namespace

bool isInternetStreamAddress(const std::string& source) {
    return startsWithNoCase(source, "http://") || startsWithNoCase(source, "https://");
}

std::string addressScheme(const std::string& source) {
    if (source.empty() || !isLetter(source[0])) return {};
    std::size_t i = 1;
    while (i < source.size() && (isLetter(source[i]) || (source[i] >= '0' && source[i] <= '9') || source[i] == '+' ||
                                 source[i] == '-' || source[i] == '.'))
        ++i;
    if (i >= source.size() || source[i] != ':' || i < 2) return {};
    std::string scheme = source.substr(0, i);
    for (char& c : scheme) c = lower(c);
    return scheme;
}

bool isUnplayableAddress(const std::string& source) {
    const std::string scheme = addressScheme(source);
    return !scheme.empty() && scheme != "http" && scheme != "https";
}

bool percentDecoded(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = text[i] == '%' && i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = high >= 0 ? hexValue(text[i + 2]) : -1;
        if (low < 0) {
            out.push_back(text[i]);
            continue;
        }
        const char byte = static_cast<char>(high * 16 + low);
        if (byte == '\0') return false;
        out.push_back(byte);
        i += 2;
    }
    return true;
}

bool localPathOfFileUrl(std::string_view url, std::string& path) {
    if (!startsWithNoCase(url, "file:")) return false;
    std::string_view rest = url.substr(5);
    if (startsWith(rest, "//")) {
        rest.remove_prefix(2);
        if (startsWithNoCase(rest, "localhost")) rest.remove_prefix(9);
        if (!startsWith(rest, "/")) return false;  // another host, or none and no path
    } else if (!startsWith(rest, "/")) {
        return false;
    }
    std::string decoded;
    if (!percentDecoded(rest, decoded)) return false;
    if (isDrivePath(std::string_view(decoded).substr(1))) return false;
    path = std::move(decoded);
    return true;
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
