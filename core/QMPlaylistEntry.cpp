#include "core/QMPlaylistEntry.h"

#include <sys/stat.h>

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tstring.h>

#include <utility>

namespace {

// Internet streams are named by their address; everything else is a path.
bool isStreamAddress(const std::string& source) {
    auto startsWithNoCase = [&source](const char* prefix) {
        std::size_t i = 0;
        for (; prefix[i] != '\0'; ++i) {
            if (i >= source.size()) return false;
            char c = source[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    return startsWithNoCase("http://") || startsWithNoCase("https://");
}

// TagLib opens whatever it is given with fopen: a FIFO would block the
// caller and a directory yields nothing useful, so only regular files go to
// it.
bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string utf8(const TagLib::String& s) { return s.to8Bit(true); }

}  // namespace

QMPlaylistEntry::QMPlaylistEntry() = default;

QMPlaylistEntry::QMPlaylistEntry(std::string src) : source(std::move(src)) { readTags(false); }

void QMPlaylistEntry::readTags(bool fillMissingOnly) {
    if (!source.empty() && !isStreamAddress(source) && isRegularFile(source)) {
        TagLib::FileRef file(source.c_str(), true, TagLib::AudioProperties::Average);
        const TagLib::AudioProperties* properties = file.audioProperties();
        const TagLib::Tag* tag = file.tag();
        if (properties != nullptr) {
            if (!fillMissingOnly || length <= 0.0) {
                length = static_cast<double>(properties->lengthInSeconds());
            }
            if (tag != nullptr) {
                const TagLib::String tagArtist = tag->artist();
                const TagLib::String tagAlbum = tag->album();
                if (!fillMissingOnly || title.empty()) title = utf8(tag->title());
                if (!fillMissingOnly || infoLine.empty()) {
                    infoLine = tagAlbum.isEmpty() ? utf8(tagArtist)
                                                  : utf8(tagArtist) + " - " + utf8(tagAlbum);
                }
                if (!fillMissingOnly || artist.empty()) artist = utf8(tagArtist);
                if (!fillMissingOnly || album.empty()) album = utf8(tagAlbum);
            }
        }
    }

    if (title.empty()) {
        const std::size_t cut = source.find_last_of(separator);
        const std::string name = cut == std::string::npos ? source : source.substr(cut + 1);
        const std::size_t dot = name.rfind('.');
        title = dot == std::string::npos ? name : name.substr(0, dot);
    }
}
