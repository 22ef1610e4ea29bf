#include "core/QMPlaylistEntry.h"

#include "core/QMSource.h"
#include "core/QMTagFile.h"
#include "core/ffmpeg_tags.h"

#include <taglib/aifffile.h>
#include <taglib/audioproperties.h>
#include <taglib/tag.h>
#include <taglib/tfile.h>
#include <taglib/tstring.h>
#include <taglib/wavfile.h>

#include <algorithm>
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
    if (!isInternetStreamAddress(source)) {
        // A file refused for hostile nesting gives nothing but its name.
        QMTagFile file(source);
        FfmpegTags texts;
        bool haveTexts = false;
        replayGain = readReplayGain(file.file());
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
