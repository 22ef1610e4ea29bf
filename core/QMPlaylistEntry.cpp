#include "core/QMPlaylistEntry.h"

#include "core/QMSource.h"
#include "core/QMTagFile.h"
#include "core/ffmpeg_tags.h"

#include <taglib/aifffile.h>
#include <taglib/audioproperties.h>
#include <taglib/tag.h>
#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/tstring.h>
#include <taglib/wavfile.h>

#include <algorithm>
#include <utility>

namespace {

std::string utf8(const TagLib::String& s) {
    return s.to8Bit(true);
}

// The number a tag's text starts with ("2/3", " 07"); 0 for none, and for
// one past what an entry keeps.
std::int32_t leadingNumber(const TagLib::String& text) {
    const std::string bytes = text.to8Bit(true);
    std::size_t at = bytes.find_first_not_of(' ');
    std::int64_t value = 0;
    bool any = false;
    for (; at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9'; ++at) {
        value = value * 10 + (bytes[at] - '0');
        if (value > 0x7fffffff) return 0;
        any = true;
    }
    return any ? static_cast<std::int32_t>(value) : 0;
}

// The first value of a tag property (DISCNUMBER, TRACKNUMBER) as a number.
std::int32_t numberProperty(const TagLib::PropertyMap& properties, const char* key) {
    const auto it = properties.find(key);
    if (it == properties.end() || it->second.isEmpty()) return 0;
    return leadingNumber(it->second.front());
}

}  // namespace

QMPlaylistEntry::QMPlaylistEntry() = default;

QMPlaylistEntry::QMPlaylistEntry(std::string src) : source(std::move(src)) {
    readTags(false);
}

void QMPlaylistEntry::readTags(bool fillMissingOnly) {
    discNumber = 0;
    trackNumber = 0;
    if (!isInternetStreamAddress(source)) {
        // A file refused for hostile nesting gives nothing but its name.
        QMTagFile file(source);
        FfmpegTags texts;
        bool haveTexts = false;
        replayGain = readReplayGain(file.file());
        if (const TagLib::File* opened = file.file(); opened != nullptr && opened->tag() != nullptr) {
            const TagLib::PropertyMap properties = opened->properties();
            discNumber = numberProperty(properties, "DISCNUMBER");
            trackNumber = numberProperty(properties, "TRACKNUMBER");
        }
        const TagLib::AudioProperties* properties =
            file.file() != nullptr ? file.file()->audioProperties() : nullptr;
        if (properties != nullptr) {
            if (!fillMissingOnly || length <= 0.0) {
                // A broken header can make TagLib compute a negative length.
                length = static_cast<double>(std::max(0, properties->lengthInSeconds()));
            }
            if (const TagLib::Tag* tag = file.file()->tag()) {
                texts.title = utf8(tag->title());
                texts.artist = utf8(tag->artist());
                texts.album = utf8(tag->album());
                haveTexts = true;
            }
        }
        // What TagLib gives nothing for in a WAV or AIFF file (RIFF INFO,
        // AIFF's text chunks), or in one that it cannot read at all, FFmpeg
        // may read. TagLib reads every other type's tags as FFmpeg would.
        const TagLib::File* opened = file.file();
        const bool container = opened == nullptr ||
                               dynamic_cast<const TagLib::RIFF::WAV::File*>(opened) != nullptr ||
                               dynamic_cast<const TagLib::RIFF::AIFF::File*>(opened) != nullptr;
        if (container && !file.refused() && file.stream().isOpen() && texts.title.empty() &&
            texts.artist.empty() && texts.album.empty()) {
            FfmpegTags fromFfmpeg;
            if (readFfmpegTags(file.stream(), fromFfmpeg) &&
                !(fromFfmpeg.title.empty() && fromFfmpeg.artist.empty() && fromFfmpeg.album.empty())) {
                texts = std::move(fromFfmpeg);
                haveTexts = true;
            }
        }
        if (haveTexts) {
            if (!fillMissingOnly || title.empty()) title = texts.title;
            if (!fillMissingOnly || infoLine.empty()) {
                infoLine = texts.album.empty() ? texts.artist : texts.artist + " - " + texts.album;
            }
            if (!fillMissingOnly || artist.empty()) artist = std::move(texts.artist);
            if (!fillMissingOnly || album.empty()) album = std::move(texts.album);
        }
    }

    titleFromName();
}

void QMPlaylistEntry::titleFromName() {
    if (title.empty()) {
        const std::size_t cut = source.find_last_of(separator);
        const std::string name = cut == std::string::npos ? source : source.substr(cut + 1);
        const std::size_t dot = name.rfind('.');
        title = dot == std::string::npos ? name : name.substr(0, dot);
    }
}
