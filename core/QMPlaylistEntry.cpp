#include "core/QMPlaylistEntry.h"

#include "core/QMSource.h"

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tstring.h>

#include <utility>

namespace {

std::string utf8(const TagLib::String& s) {
    return s.to8Bit(true);
}

}  // namespace

QMPlaylistEntry::QMPlaylistEntry() = default;

QMPlaylistEntry::QMPlaylistEntry(std::string src) : source(std::move(src)) {
    readTags(false);
}

void QMPlaylistEntry::readTags(bool fillMissingOnly) {
    if (!isInternetStreamAddress(source) && isRegularFile(source)) {
        TagLib::FileRef file(source.c_str(), true, TagLib::AudioProperties::Average);
        const TagLib::AudioProperties* properties = file.audioProperties();
        const TagLib::Tag* tag = file.tag();
        if (properties != nullptr) {
            if (!fillMissingOnly || length <= 0.0) {
                length = static_cast<double>(properties->lengthInSeconds());
            }
            if (tag != nullptr) {
                if (!fillMissingOnly || title.empty()) title = utf8(tag->title());
                const bool wantInfo = !fillMissingOnly || infoLine.empty();
                const bool wantArtist = !fillMissingOnly || artist.empty();
                const bool wantAlbum = !fillMissingOnly || album.empty();
                if (wantInfo || wantArtist || wantAlbum) {
                    std::string tagArtist = utf8(tag->artist());
                    std::string tagAlbum = utf8(tag->album());
                    if (wantInfo) infoLine = tagAlbum.empty() ? tagArtist : tagArtist + " - " + tagAlbum;
                    if (wantArtist) artist = std::move(tagArtist);
                    if (wantAlbum) album = std::move(tagAlbum);
                }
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
