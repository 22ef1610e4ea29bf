#include "core/QMSource.h"

#include <sys/stat.h>

namespace {

bool startsWithNoCase(const std::string& text, const char* lowerPrefix) {
    std::size_t i = 0;
    for (; lowerPrefix[i] != '\0'; ++i) {
        if (i >= text.size()) return false;
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerPrefix[i]) return false;
    }
    return true;
}

}  // namespace

bool isInternetStreamAddress(const std::string& source) {
    return startsWithNoCase(source, "http://") || startsWithNoCase(source, "https://");
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
