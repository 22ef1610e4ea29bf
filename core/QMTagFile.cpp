#include "core/QMTagFile.h"

#include "log/log.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/asffile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/itfile.h>
#include <taglib/modfile.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/s3mfile.h>
#include <taglib/speexfile.h>
#include <taglib/trueaudiofile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xmfile.h>

#include <cstring>
#include <string_view>
#include <utility>

#include "core/tag_nesting.h"

enum class QMTagFile::Type {
    none,
    mpeg,
    vorbis,
    oggFlac,
    flac,
    mpc,
    wavPack,
    speex,
    opus,
    trueAudio,
    mp4,
    asf,
    aiff,
    wav,
    ape,
    mod,
    s3m,
    it,
    xm
};

namespace {

// The extension as TagLib compares it: the text after the path's last ".",
// in upper case.
std::string upperExtension(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return ext;
}

}  // namespace

QMTagFile::QMTagFile(const std::string& path) : stream_(std::make_unique<QMFileStream>(path)) {
    if (!stream_->isOpen()) return;

    // As TagLib's FileRef: the type the extension names, if it reads the file
    // as valid; otherwise the first type whose content test passes, if that
    // one does. Every candidate reads from the start of the file.
    struct Extension {
        std::string_view name;
        Type type;
    };
    static constexpr Extension kExtensions[] = {
        {"MP3", Type::mpeg},   {"OGG", Type::vorbis}, {"FLAC", Type::flac}, {"MPC", Type::mpc},
        {"WV", Type::wavPack}, {"SPX", Type::speex},  {"OPUS", Type::opus}, {"TTA", Type::trueAudio},
        {"M4A", Type::mp4},    {"M4R", Type::mp4},    {"M4B", Type::mp4},   {"M4P", Type::mp4},
        {"MP4", Type::mp4},    {"3G2", Type::mp4},    {"M4V", Type::mp4},   {"WMA", Type::asf},
        {"ASF", Type::asf},    {"AIF", Type::aiff},   {"AIFF", Type::aiff}, {"AFC", Type::aiff},
        {"AIFC", Type::aiff},  {"WAV", Type::wav},    {"APE", Type::ape},   {"MOD", Type::mod},
        {"MODULE", Type::mod}, {"NST", Type::mod},    {"WOW", Type::mod},   {"S3M", Type::s3m},
        {"IT", Type::it},      {"XM", Type::xm},
    };
    const std::string ext = upperExtension(path);
    Type byExtension = Type::none;
    for (const Extension& e : kExtensions) {
        if (ext == e.name) byExtension = e.type;
    }

    if (byExtension != Type::none) {
        if (!safeFor(byExtension)) return;
        file_ = create(byExtension);
        if (file_ && file_->isValid()) return;
        file_.reset();
    }

    // In TagLib's order; only the first type that claims the file is tried.
    struct Content {
        bool (*isSupported)(TagLib::IOStream*);
        Type type;
    };
    static constexpr Content kContents[] = {
        {&TagLib::MPEG::File::isSupported, Type::mpeg},
        {&TagLib::Ogg::Vorbis::File::isSupported, Type::vorbis},
        {&TagLib::Ogg::FLAC::File::isSupported, Type::oggFlac},
        {&TagLib::FLAC::File::isSupported, Type::flac},
        {&TagLib::MPC::File::isSupported, Type::mpc},
        {&TagLib::WavPack::File::isSupported, Type::wavPack},
        {&TagLib::Ogg::Speex::File::isSupported, Type::speex},
        {&TagLib::Ogg::Opus::File::isSupported, Type::opus},
        {&TagLib::TrueAudio::File::isSupported, Type::trueAudio},
        {&TagLib::MP4::File::isSupported, Type::mp4},
        {&TagLib::ASF::File::isSupported, Type::asf},
        {&TagLib::RIFF::AIFF::File::isSupported, Type::aiff},
        {&TagLib::RIFF::WAV::File::isSupported, Type::wav},
        {&TagLib::APE::File::isSupported, Type::ape},
    };
    Type byContent = Type::none;
    for (const Content& c : kContents) {
        stream_->seek(0);
        if (c.isSupported(stream_.get())) {
            byContent = c.type;
            break;
        }
    }
    if (byContent == Type::none || !safeFor(byContent)) return;
    file_ = create(byContent);
    if (!file_ || !file_->isValid()) file_.reset();
}

QMTagFile::~QMTagFile() = default;

bool QMTagFile::safeFor(Type type) {
    using namespace halyard::tags;
    QMFileStream& s = *stream_;
    auto id3v2At = [&](std::int64_t offset) { return offset < 0 || scanId3v2Tag(s, offset).withinBounds; };
    bool safe = true;
    switch (type) {
        case Type::mpeg:
            safe = id3v2At(findMpegId3v2(s));
            break;
        case Type::flac:
        case Type::trueAudio: {
            // Both read an ID3v2 tag only at the very start.
            unsigned char id[3];
            safe = !(s.readAt(0, id, 3) == 3 && std::memcmp(id, "ID3", 3) == 0) || id3v2At(0);
            break;
        }
        case Type::wav:
            safe = id3v2At(findRiffId3Chunk(s, false));
            break;
        case Type::aiff:
            safe = id3v2At(findRiffId3Chunk(s, true));
            break;
        case Type::mp4:
            safe = scanMp4Atoms(s).withinBounds;
            break;
        default:
            break;  // no other reader nests what it builds
    }
    if (!safe) {
        refused_ = true;
        HALYARD_LOG(Warning, Core, "%s: tags nested too deep or too large to read; only its name is shown",
                    static_cast<const char*>(stream_->name()));
    }
    return safe;
}

std::unique_ptr<TagLib::File> QMTagFile::create(Type type) {
    using namespace TagLib;
    IOStream* s = stream_.get();
    s->seek(0);
    constexpr bool props = true;
    constexpr auto style = AudioProperties::Average;
    ID3v2::FrameFactory* frames = ID3v2::FrameFactory::instance();
    switch (type) {
        case Type::mpeg:
            return std::make_unique<MPEG::File>(s, frames, props, style);
        case Type::vorbis:
            return std::make_unique<Ogg::Vorbis::File>(s, props, style);
        case Type::oggFlac:
            return std::make_unique<Ogg::FLAC::File>(s, props, style);
        case Type::flac:
            return std::make_unique<FLAC::File>(s, frames, props, style);
        case Type::mpc:
            return std::make_unique<MPC::File>(s, props, style);
        case Type::wavPack:
            return std::make_unique<WavPack::File>(s, props, style);
        case Type::speex:
            return std::make_unique<Ogg::Speex::File>(s, props, style);
        case Type::opus:
            return std::make_unique<Ogg::Opus::File>(s, props, style);
        case Type::trueAudio:
            return std::make_unique<TrueAudio::File>(s, props, style);
        case Type::mp4:
            return std::make_unique<MP4::File>(s, props, style);
        case Type::asf:
            return std::make_unique<ASF::File>(s, props, style);
        case Type::aiff:
            return std::make_unique<RIFF::AIFF::File>(s, props, style);
        case Type::wav:
            return std::make_unique<RIFF::WAV::File>(s, props, style);
        case Type::ape:
            return std::make_unique<APE::File>(s, props, style);
        case Type::mod:
            return std::make_unique<Mod::File>(s, props, style);
        case Type::s3m:
            return std::make_unique<S3M::File>(s, props, style);
        case Type::it:
            return std::make_unique<IT::File>(s, props, style);
        case Type::xm:
            return std::make_unique<XM::File>(s, props, style);
        case Type::none:
            break;
    }
    return nullptr;
}
