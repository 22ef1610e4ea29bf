#include "audio/ffmpeg/container_tags.h"

#include "audio_api/audio_library.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include <cstdint>
#include <string>

namespace {

struct Reader {
    FfmpegByteSource* file;
    std::int64_t position = 0;
};

int readPacket(void* opaque, std::uint8_t* buf, int size) {
    auto* r = static_cast<Reader*>(opaque);
    const std::size_t got = r->file->readAt(r->position, buf, static_cast<std::size_t>(size));
    if (got == 0) return AVERROR_EOF;
    r->position += static_cast<std::int64_t>(got);
    return static_cast<int>(got);
}

std::int64_t seekPacket(void* opaque, std::int64_t offset, int whence) {
    auto* r = static_cast<Reader*>(opaque);
    if (whence & AVSEEK_SIZE) return r->file->size();
    whence &= ~AVSEEK_FORCE;
    std::int64_t target = offset;
    if (whence == SEEK_CUR)
        target += r->position;
    else if (whence == SEEK_END)
        target += r->file->size();
    else if (whence != SEEK_SET)
        return AVERROR(EINVAL);
    if (target < 0) return AVERROR(EINVAL);
    r->position = target;
    return target;
}

bool isUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            n = 1;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            n = 2;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        // Overlong forms, surrogates and values past Unicode are not UTF-8.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10ffff ||
            (cp >= 0xd800 && cp <= 0xdfff)) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

std::string latin1ToUtf8(const std::string& s) {
    std::string out;
    out.reserve(s.size() * 2);
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(static_cast<char>(0xc0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        }
    }
    return out;
}

std::string text(AVDictionary* metadata, const char* key) {
    const AVDictionaryEntry* e = av_dict_get(metadata, key, nullptr, 0);
    if (e == nullptr || e->value == nullptr) return {};
    return utf8OrLatin1(e->value);
}

void fill(AVDictionary* metadata, FfmpegTags& out) {
    if (out.title.empty()) out.title = text(metadata, "title");
    if (out.artist.empty()) out.artist = text(metadata, "artist");
    // AIFF names its artist the author ("AUTH").
    if (out.artist.empty()) out.artist = text(metadata, "author");
    if (out.album.empty()) out.album = text(metadata, "album");
}

}  // namespace

void readFormatTags(const AVFormatContext* format, int stream, FfmpegTags& out) {
    out = FfmpegTags{};
    if (format == nullptr) return;
    fill(format->metadata, out);
    if (stream >= 0 && static_cast<unsigned>(stream) < format->nb_streams) fill(format->streams[stream]->metadata, out);
    for (std::string* text : {&out.title, &out.artist, &out.album}) cutToTagBytes(*text);
}

std::string utf8OrLatin1(std::string text) {
    return isUtf8(text) ? text : latin1ToUtf8(text);
}

void cutToTagBytes(std::string& text) {
    if (text.size() <= HALYARD_TAG_MAX_BYTES) return;
    std::size_t end = HALYARD_TAG_MAX_BYTES;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // inside a character
    text.resize(end);
}

bool readContainerTags(FfmpegByteSource& file, FfmpegTags& out) {
    out = FfmpegTags{};
    constexpr int kBuffer = 32768;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
    if (buffer == nullptr) return false;
    Reader reader{&file};
    AVIOContext* io = avio_alloc_context(buffer, kBuffer, 0, &reader, &readPacket, nullptr, &seekPacket);
    if (io == nullptr) {
        av_free(buffer);
        return false;
    }
    AVFormatContext* format = avformat_alloc_context();
    bool opened = false;
    if (format != nullptr) {
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        AVDictionary* options = nullptr;
        // No demuxer may open further files or addresses, and no other
        // demuxer than these two reads the file.
        av_dict_set(&options, "protocol_whitelist", "none", 0);
        av_dict_set(&options, "format_whitelist", "wav,aiff", 0);
        opened = avformat_open_input(&format, "", nullptr, &options) >= 0;  // frees `format` on failure
        av_dict_free(&options);
    }
    if (opened) {
        fill(format->metadata, out);
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            const AVStream* stream = format->streams[i];
            if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                fill(stream->metadata, out);
                break;
            }
        }
        avformat_close_input(&format);
    }
    av_freep(&io->buffer);
    avio_context_free(&io);
    return opened;
}
