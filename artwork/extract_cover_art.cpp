#include "artwork/extract_cover_art.h"

#include <taglib/apefile.h>
#include <taglib/apeitem.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevector.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "core/QMPlaylistEntry.h"
#include "core/QMSource.h"
#include "core/QMTagFile.h"

namespace {

// Takes the bytes of a picture found; false when it refuses them (the rule
// then counts as having found nothing).
using Take = std::function<bool(const char* data, std::size_t size)>;

bool take(const Take& sink, const TagLib::ByteVector& bytes) {
    return !bytes.isEmpty() && sink(bytes.data(), bytes.size());
}

// The first "APIC" frame with picture data, in tag order.
bool fromId3v2(const Take& sink, TagLib::ID3v2::Tag* tag) {
    if (tag == nullptr) return false;
    for (TagLib::ID3v2::Frame* frame : tag->frameList("APIC")) {
        auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
        if (picture != nullptr && !picture->picture().isEmpty()) return take(sink, picture->picture());
    }
    return false;
}

// "COVER ART (FRONT)": a description ended by a zero byte, then the image.
bool fromApe(const Take& sink, TagLib::APE::Tag* tag) {
    if (tag == nullptr) return false;
    const TagLib::APE::ItemListMap& items = tag->itemListMap();
    const auto it = items.find("COVER ART (FRONT)");
    if (it == items.end()) return false;
    const TagLib::ByteVector value = it->second.binaryData();
    const int zero = value.find('\0');
    if (zero < 0) return false;
    const std::size_t start = static_cast<std::size_t>(zero) + 1;
    if (start >= value.size()) return false;
    return sink(value.data() + start, value.size() - start);
}

// The first picture block only; later blocks are not tried.
bool fromFlacPictures(const Take& sink, TagLib::FLAC::File& file) {
    const TagLib::List<TagLib::FLAC::Picture*> pictures = file.pictureList();
    if (pictures.isEmpty() || pictures.front() == nullptr) return false;
    return take(sink, pictures.front()->data());
}

bool fromMp4(const Take& sink, TagLib::MP4::Tag* tag) {
    if (tag == nullptr || !tag->contains("covr")) return false;
    const TagLib::MP4::CoverArtList covers = tag->item("covr").toCoverArtList();
    if (covers.isEmpty()) return false;
    return take(sink, covers.front().data());
}

// Hands the file's picture to `sink` by the rules of its type.
void search(const std::string& source, const Take& sink) {
    if (isInternetStreamAddress(source)) return;

    // Nothing is read from a file refused for hostile nesting.
    QMTagFile tagFile(source);
    TagLib::File* file = tagFile.file();
    if (file == nullptr) return;

    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
        bool found = mpeg->hasID3v2Tag() && fromId3v2(sink, mpeg->ID3v2Tag(false));
        if (!found && mpeg->hasAPETag()) fromApe(sink, mpeg->APETag(false));
    } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
        if (!fromFlacPictures(sink, *flac) && flac->hasID3v2Tag()) fromId3v2(sink, flac->ID3v2Tag(false));
    } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
        fromMp4(sink, mp4->tag());
    } else if (auto* ape = dynamic_cast<TagLib::APE::File*>(file)) {
        if (ape->hasAPETag()) fromApe(sink, ape->APETag(false));
    }
}

}  // namespace

void extractCoverArt(QMPlaylistEntry& entry) {
    if (entry.coverArtSize > 0) return;
    search(entry.source, [&entry](const char* data, std::size_t size) {
        // A picture whose size does not fit coverArtSize is no picture.
        if (size == 0 || size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
        auto block = std::make_unique<std::uint8_t[]>(size);
        std::memcpy(block.get(), data, size);
        entry.coverArt = std::move(block);
        entry.coverArtSize = static_cast<std::int32_t>(size);
        return true;
    });
}

EmbeddedCoverArt readEmbeddedCoverArt(const std::string& source, std::size_t limit) {
    EmbeddedCoverArt found;
    search(source, [&found, limit](const char* data, std::size_t size) {
        if (size == 0) return false;
        found.size = size;
        if (size <= limit) found.bytes.assign(data, data + size);
        return true;
    });
    return found;
}
