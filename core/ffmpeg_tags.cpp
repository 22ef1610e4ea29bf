#include "core/ffmpeg_tags.h"

#include <cstdint>
#include <string_view>

#include "modules/FfmpegModule.h"
#include "core/QMFileStream.h"

namespace {

// The open file as the module reads it.
class FileBytes final : public FfmpegByteSource {
public:
    explicit FileBytes(QMFileStream& file) : file_(file) {}
    std::size_t readAt(std::int64_t offset, void* out, std::size_t count) override {
        return file_.readAt(offset, out, count);
    }
    std::int64_t size() const override { return file_.size(); }

private:
    QMFileStream& file_;
};

std::uint32_t chunkSize(const unsigned char* p, bool bigEndian) {
    return bigEndian
               ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3])
               : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0]);
}

// True for a WAV (RIFF, RF64, BW64) or AIFF file whose chunks all lie within
// the file, and within a WAV's "LIST" chunks the items they hold. Only the
// audio data ("data", "SSND") may claim more (a file still being written,
// an RF64 file): FFmpeg reads nothing it makes room for after it.
bool chunksFitTheFile(QMFileStream& file) {
    unsigned char h[12];
    if (file.readAt(0, h, 12) != 12) return false;
    const std::string_view form(reinterpret_cast<const char*>(h), 4);
    const std::string_view kind(reinterpret_cast<const char*>(h + 8), 4);
    const bool wav = (form == "RIFF" || form == "RF64" || form == "BW64") && kind == "WAVE";
    const bool aiff = form == "FORM" && (kind == "AIFF" || kind == "AIFC");
    if (!wav && !aiff) return false;
    const std::int64_t end = file.size();
    std::int64_t offset = 12;
    while (offset + 8 <= end) {
        unsigned char c[8];
        if (file.readAt(offset, c, 8) != 8) return false;
        const std::string_view id(reinterpret_cast<const char*>(c), 4);
        const std::int64_t size = chunkSize(c + 4, aiff);
        const std::int64_t next = offset + 8 + size;
        if (next > end) return id == (wav ? "data" : "SSND");
        if (wav && id == "LIST") {
            for (std::int64_t item = offset + 12; item + 8 <= next;) {
                unsigned char i[8];
                if (file.readAt(item, i, 8) != 8) return false;
                const std::int64_t itemEnd = item + 8 + chunkSize(i + 4, false);
                if (itemEnd > next) return false;
                item = itemEnd + (itemEnd & 1);
            }
        }
        offset = next + (size & 1);
    }
    return true;
}

}  // namespace

bool readFfmpegTags(QMFileStream& file, FfmpegTags& out) {
    out = FfmpegTags{};
    if (!file.isOpen() || !chunksFitTheFile(file)) return false;
    const FfmpegFunctions* ffmpeg = FfmpegModule::functions();
    if (ffmpeg == nullptr) return false;
    FileBytes bytes(file);
    return ffmpeg->readContainerTags(bytes, out);
}
