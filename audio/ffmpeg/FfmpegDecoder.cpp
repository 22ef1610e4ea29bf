#include "audio/ffmpeg/FfmpegDecoder.h"

#include "audio/ffmpeg/StreamConnection.h"
#include "audio/ffmpeg/container_tags.h"
#include "audio/ffmpeg/icy_metadata.h"
#include "audio_api/audio_library.h"
#include "log/log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <climits>
#include <cstring>
#include <numeric>

namespace halyard::audio {
namespace {

constexpr int kIoBufferSize = 64 * 1024;
// Bounds for bad input: a frame larger than this is dropped, and a source
// that yields this many packets or errors in a row without audio has ended.
constexpr int kMaxFrameSamples = 1 << 20;
constexpr int kMaxFruitlessReads = 20000;
constexpr int kMaxRate = 1'000'000;
constexpr int kMaxChannels = 64;
constexpr std::int64_t kSeekPrerollSamples = 8192;
// Source samples a resampler is started before a seek's target, per unit of
// the ratio of the rates (rounded up).
constexpr std::int64_t kResamplerWarmUp = 256;
constexpr std::uint64_t kMaxResamplerWarmUpSeconds = 10;
constexpr auto kOpenBudget = std::chrono::seconds(15);

// FFmpeg's text for an error code (into `text`).
const char* errorText(int rc, char (&text)[AV_ERROR_MAX_STRING_SIZE]) {
    av_strerror(rc, text, sizeof text);
    return text;
}

// Why an address does not play, for the log.
const char* failureText(DWORD failure) {
    switch (failure) {
        case HALYARD_FAILURE_FILE_OPEN: return "cannot be opened";
        case HALYARD_FAILURE_NOT_AUDIO: return "no audio that can be decoded";
        case HALYARD_FAILURE_REFUSED: return "the server could not be reached or refused";
        case HALYARD_FAILURE_NOT_FOUND: return "not found";
        case HALYARD_FAILURE_HTTP_ERROR: return "an HTTP error";
        case HALYARD_FAILURE_TIMED_OUT: return "timed out";
        case HALYARD_FAILURE_PROTOCOL: return "not an http or https address";
        case HALYARD_FAILURE_UNTRUSTED: return "the server's certificate does not verify";
        default: return "cannot play";
    }
}

// Where FFmpeg's view of a WAV (RIFF, RF64, BW64) or AIFF file of `size`
// bytes ends: before the first chunk other than the audio data ("data",
// "SSND") that claims more bytes than the file holds. FFmpeg's readers make
// room for what such a chunk claims before they read it (an INFO text, an
// AIFF NAME: hundreds of megabytes for a file of kilobytes); with the view
// ending there, the chunk is not seen, and the audio before it plays. -1
// for any other file, and for one whose chunks all fit.
std::int64_t boundedContainerEnd(int fd, std::int64_t size) {
    unsigned char h[12];
    if (pread(fd, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) return -1;
    const auto is = [](const unsigned char* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; };
    const bool wav = (is(h, "RIFF") || is(h, "RF64") || is(h, "BW64")) && is(h + 8, "WAVE");
    const bool aiff = is(h, "FORM") && (is(h + 8, "AIFF") || is(h + 8, "AIFC"));
    if (!wav && !aiff) return -1;
    std::int64_t offset = 12;
    while (offset + 8 <= size) {
        unsigned char c[8];
        if (pread(fd, c, sizeof c, offset) != static_cast<ssize_t>(sizeof c)) return -1;
        const std::int64_t claimed =
            aiff ? (std::int64_t{c[4]} << 24 | std::int64_t{c[5]} << 16 | std::int64_t{c[6]} << 8 | c[7])
                 : (std::int64_t{c[7]} << 24 | std::int64_t{c[6]} << 16 | std::int64_t{c[5]} << 8 | c[4]);
        const std::int64_t next = offset + 8 + claimed;
        if (next > size) return is(c, wav ? "data" : "SSND") ? -1 : offset;
        offset = next + (claimed & 1);
    }
    return -1;
}
// The most output frames one conversion hands out. A frame that resamples to
// more (a source at a very low rate: a damaged header may claim 1 Hz) comes
// out in pieces over the next decode() calls, the resampler keeping the rest
// of its input, so no single frame asks for a huge buffer or a long wait.
constexpr int kMaxConvertFrames = 1 << 16;

std::uint32_t be32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The samples an MP3 file with a Xing/Info header and a LAME tag plays: its
// frames less the encoder's delay and padding, which the decoder trims (as
// FFmpeg does); -1 when the file has no such header. Reads the first frame
// after an ID3v2 tag from `fd`.
std::int64_t lameLength(int fd) {
    unsigned char head[10];
    off_t offset = 0;
    if (::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) && std::memcmp(head, "ID3", 3) == 0) {
        offset = 10 + ((head[6] & 0x7f) << 21 | (head[7] & 0x7f) << 14 | (head[8] & 0x7f) << 7 | (head[9] & 0x7f));
        if (head[5] & 0x10) offset += 10;  // footer
    }
    unsigned char frame[512];
    const ssize_t got = ::pread(fd, frame, sizeof frame, offset);
    if (got < 4 || frame[0] != 0xff || (frame[1] & 0xe0) != 0xe0) return -1;
    const int version = (frame[1] >> 3) & 3;  // 3: MPEG 1, 2: MPEG 2, 0: MPEG 2.5
    const int layer = (frame[1] >> 1) & 3;     // 1: layer III
    if (version == 1 || layer != 1) return -1;
    const bool mono = (frame[3] >> 6) == 3;
    const std::size_t side = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const std::int64_t samplesPerFrame = version == 3 ? 1152 : 576;
    std::size_t p = 4 + side;
    if (p + 8 > static_cast<std::size_t>(got)) return -1;
    if (std::memcmp(frame + p, "Xing", 4) != 0 && std::memcmp(frame + p, "Info", 4) != 0) return -1;
    const std::uint32_t flags = be32(frame + p + 4);
    p += 8;
    if (!(flags & 1) || p + 4 > static_cast<std::size_t>(got)) return -1;
    const std::int64_t frames = be32(frame + p);
    p += 4;
    if (flags & 2) p += 4;    // bytes
    if (flags & 4) p += 100;  // table of contents
    if (flags & 8) p += 4;    // quality
    // The LAME tag (LAME's, or FFmpeg's own in that layout): a 9-byte
    // encoder name, then delay and padding, 12 bits each, 21 bytes in.
    if (p + 24 > static_cast<std::size_t>(got)) return -1;
    const unsigned char* name = frame + p;
    if (std::memcmp(name, "LAME", 4) != 0 && std::memcmp(name, "Lavf", 4) != 0 && std::memcmp(name, "Lavc", 4) != 0)
        return -1;
    const std::uint32_t v = static_cast<std::uint32_t>(frame[p + 21]) << 16 |
                            static_cast<std::uint32_t>(frame[p + 22]) << 8 | frame[p + 23];
    const std::int64_t length = frames * samplesPerFrame - static_cast<std::int64_t>(v >> 12) -
                                static_cast<std::int64_t>(v & 0xfff);
    return length > 0 ? length : -1;
}

}  // namespace

FfmpegDecoder::FfmpegDecoder(int outRate) : outRate_(outRate) {}

FfmpegDecoder::~FfmpegDecoder() {
    swr_free(&swr_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
    connection_.reset();  // after the demuxer that reads from it
    if (io_ != nullptr) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (fd_ >= 0) ::close(fd_);
}

int FfmpegDecoder::readPacket(void* opaque, std::uint8_t* buf, int size) {
    auto* self = static_cast<FfmpegDecoder*>(opaque);
    if (self->viewEnd_ >= 0) {
        const off_t at = ::lseek(self->fd_, 0, SEEK_CUR);
        if (at < 0) return AVERROR(errno);
        if (at >= self->viewEnd_) return AVERROR_EOF;
        size = static_cast<int>(std::min<std::int64_t>(size, self->viewEnd_ - at));
    }
    for (;;) {
        ssize_t n = ::read(self->fd_, buf, static_cast<std::size_t>(size));
        if (n > 0) return static_cast<int>(n);
        if (n == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

std::int64_t FfmpegDecoder::seekPacket(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<FfmpegDecoder*>(opaque);
    if (whence & AVSEEK_SIZE) {
        if (self->viewEnd_ >= 0) return self->viewEnd_;
        struct stat st {};
        if (fstat(self->fd_, &st) != 0) return AVERROR(errno);
        return st.st_size;
    }
    whence &= ~AVSEEK_FORCE;
    off_t r = ::lseek(self->fd_, static_cast<off_t>(offset), whence);
    return r < 0 ? AVERROR(errno) : static_cast<std::int64_t>(r);
}

int FfmpegDecoder::interrupted(void* opaque) {
    auto* self = static_cast<FfmpegDecoder*>(opaque);
    if (self->cancel_ != nullptr && self->cancel_->load(std::memory_order_acquire)) return 1;
    return self->deadlinePassed() ? 1 : 0;
}

bool FfmpegDecoder::deadlinePassed() const {
    return openDeadline_ != std::chrono::steady_clock::time_point{} &&
           std::chrono::steady_clock::now() > openDeadline_;
}

bool FfmpegDecoder::openFile(const std::string& path, int* error) {
    name_ = path;
    const auto refuse = [&](int code, const char* why) {
        *error = code;
        HALYARD_LOG(Debug, Ffmpeg, "cannot open %s: %s", path.c_str(), why);
        return false;
    };
    // O_NONBLOCK keeps open() of a FIFO from waiting for a writer; anything
    // but a regular file is refused right after.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return refuse(BASS_ERROR_FILEOPEN, std::strerror(errno));
    struct stat st {};
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return refuse(BASS_ERROR_FILEOPEN, "not a regular file");
    int flags = fcntl(fd_, F_GETFL);
    if (flags >= 0) fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    viewEnd_ = boundedContainerEnd(fd_, st.st_size);

    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (buffer == nullptr) return refuse(BASS_ERROR_MEM, "out of memory");
    io_ = avio_alloc_context(buffer, kIoBufferSize, 0, this, &FfmpegDecoder::readPacket, nullptr,
                             &FfmpegDecoder::seekPacket);
    if (io_ == nullptr) {
        av_free(buffer);
        return refuse(BASS_ERROR_MEM, "out of memory");
    }
    format_ = avformat_alloc_context();
    if (format_ == nullptr) return refuse(BASS_ERROR_MEM, "out of memory");
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    // No demuxer may open further files or addresses (playlists, HLS,
    // references in containers): no protocol has this name.
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    // The name is left empty so that the content alone decides the format.
    int rc = avformat_open_input(&format_, "", nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) {
        format_ = nullptr;  // freed by avformat_open_input
        char text[AV_ERROR_MAX_STRING_SIZE];
        return refuse(BASS_ERROR_FORMAT, errorText(rc, text));
    }
    if (!finishOpen(error)) return refuse(*error, openFailure_);
    logOpened();
    return true;
}

bool FfmpegDecoder::openUrl(const std::string& url, const UrlAccess& access, const std::atomic<bool>* cancel,
                            DWORD* failure) {
    url_ = true;
    name_ = url;
    cancel_ = cancel;
    // The timeouts of the connection end a silence, not a server that keeps
    // talking: one that sends headers without end (FFmpeg keeps every
    // cookie), or trickles them, would hold the stream stalled, and its
    // memory growing, forever. Connecting, the response and the probe of the
    // first audio get this long in all.
    openDeadline_ = std::chrono::steady_clock::now() + kOpenBudget;
    bool ok = false;
    bool named = false;
    ok = openUrlOnce(url, access, true, &named, failure);
    if (!ok && named && *failure == HALYARD_FAILURE_NOT_AUDIO && !interrupted(this)) {
        // The server named a type its content is not: ask again and let the
        // content decide. What the first answer held is gone with it.
        closeSource();
        ok = openUrlOnce(url, access, false, &named, failure);
    }
    openDeadline_ = {};
    if (ok)
        logOpened();
    else if (!interrupted(this) || deadlinePassed())
        HALYARD_LOG(Debug, Ffmpeg, "cannot play %s: %s", url.c_str(), failureText(*failure));
    return ok;
}

void FfmpegDecoder::logOpened() const {
    const AVStream* st = format_->streams[stream_];
    const int channels = codec_->ch_layout.nb_channels;
    HALYARD_LOG(Debug, Ffmpeg, "opened %s: %s, %s, %d Hz, %d channel%s%s", name_.c_str(),
                format_->iformat != nullptr ? format_->iformat->name : "?", codec_->codec->name, codec_->sample_rate,
                channels, channels == 1 ? "" : "s",
                st->duration == AV_NOPTS_VALUE && format_->duration == AV_NOPTS_VALUE ? ", no length" : "");
}

void FfmpegDecoder::noteDamage(int rc) {
    if (damageLogged_) return;
    damageLogged_ = true;
    char text[AV_ERROR_MAX_STRING_SIZE];
    HALYARD_LOG(Warning, Ffmpeg, "%s: damaged audio skipped at %.1f s (%s)", name_.c_str(),
                static_cast<double>(position_) / outRate_, errorText(rc, text));
}

bool FfmpegDecoder::openUrlOnce(const std::string& url, const UrlAccess& access, bool trustHeaders, bool* named,
                                DWORD* failure) {
    *named = false;
    const AVIOInterruptCB interrupt{&FfmpegDecoder::interrupted, this};
    connection_ = std::make_unique<StreamConnection>();
    int rc = connection_->open(url, interrupt, access);
    if (rc < 0) {
        *failure = connection_->failureOfOpenError(rc, deadlinePassed());
        return false;
    }
    format_ = avformat_alloc_context();
    if (format_ == nullptr) {
        *failure = HALYARD_FAILURE_NOT_AUDIO;
        return false;
    }
    format_->interrupt_callback = interrupt;
    format_->pb = connection_->io();  // ours to close: FFmpeg marks it custom I/O
    format_->io_open = &StreamConnection::refuseNestedOpen;
    // What the server said picks the demuxer, so that no content is probed
    // (FFmpeg's probe of an MP3 stream joined between two frames reads
    // seconds of it); what is left to learn from the first packets is read
    // from little of them.
    const AVInputFormat* demuxer = trustHeaders ? connection_->demuxerFromHeaders() : nullptr;
    *named = demuxer != nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "analyzeduration", "500000", 0);  // microseconds
    av_dict_set(&options, "probesize", "65536", 0);
    rc = avformat_open_input(&format_, url.c_str(), demuxer, &options);
    av_dict_free(&options);
    if (rc < 0) {
        format_ = nullptr;  // freed by avformat_open_input
        *failure = connection_->failureOfContent(rc, deadlinePassed());
        return false;
    }
    int error = 0;
    if (!finishOpen(&error)) {
        *failure = connection_->failureOfContent(0, deadlinePassed());
        return false;
    }
    // A plain file served over http carries its tags as a file does (an
    // MP3's ID3v2 tag is read by avformat_open_input).
    readFormatTags(format_, stream_, sourceTags_);
    // A radio station names itself where an album stands.
    const IcyStation station = readIcyHeaders(connection_->icyHeaders());
    if (sourceTags_.album.empty()) sourceTags_.album = station.name;
    sourceTags_.genre = station.genre;
    sourceTags_.url = station.url;
    return true;
}

void FfmpegDecoder::lookAtIcyBlock() {
    // One read of FFmpeg's http protocol never reaches past a metadata
    // block, and a packet is far shorter than the audio between two: a
    // look after each packet sees every block.
    if (connection_ == nullptr || !connection_->icy()) return;
    std::string block = connection_->icyMetadataBlock();
    if (block == icyBlock_) return;
    icyBlock_ = std::move(block);
    std::string text;
    if (!readIcyStreamTitle(icyBlock_, &text) || text == streamTitle_) return;
    streamTitle_ = std::move(text);
    titleUntaken_ = true;
}

bool FfmpegDecoder::takeStreamTitle(FfmpegTags* texts) {
    if (!titleUntaken_) return false;
    titleUntaken_ = false;
    splitStreamTitle(streamTitle_, &texts->artist, &texts->title);
    cutToTagBytes(texts->artist);
    cutToTagBytes(texts->title);
    return true;
}

void FfmpegDecoder::closeSource() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
    connection_.reset();
    stream_ = -1;
}

DWORD FfmpegDecoder::failureWithoutAudio() const {
    return StreamConnection::failureOfReadError(lastReadError_, false);
}

bool FfmpegDecoder::headerSaysEnough() const {
    // Streams that appear only as packets are read (MPEG program streams)
    // are not all known from the header.
    if (format_->ctx_flags & AVFMTCTX_NOHEADER) return false;
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        const AVStream* st = format_->streams[i];
        const AVCodecParameters* par = st->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        if (par->codec_id != AV_CODEC_ID_NONE && (st->duration > 0 || format_->duration > 0)) return true;
    }
    return false;
}

bool FfmpegDecoder::finishOpen(int* error) {
    // avformat_find_stream_info reads packets and decodes some with a
    // decoder of its own to learn what the header does not say (codec
    // parameters, an estimated length). It costs 1.3 to 1.9 MB of memory for
    // the whole process, and our decoder learns the rate and channels from
    // the first frame as well, so a file whose header names its audio's codec
    // and length (MP3 with a Xing header, FLAC, MP4, Ogg, WAV...) is played
    // without it.
    const bool known = !url_ && headerSaysEnough();
    if (!known && avformat_find_stream_info(format_, nullptr) < 0 && format_->nb_streams == 0) {
        openFailure_ = "no streams found";
        *error = BASS_ERROR_FORMAT;
        return false;
    }
    const AVCodec* codec = nullptr;
    if (known) {
        // av_find_best_stream passes over audio whose rate and channels are
        // not known yet: the first audio stream with a decoder, the default
        // one first.
        for (int pass = 0; pass < 2 && stream_ < 0; ++pass) {
            for (unsigned i = 0; i < format_->nb_streams && stream_ < 0; ++i) {
                const AVStream* st = format_->streams[i];
                if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO ||
                    (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0 ||
                    (pass == 0 && (st->disposition & AV_DISPOSITION_DEFAULT) == 0))
                    continue;
                codec = avcodec_find_decoder(st->codecpar->codec_id);
                if (codec != nullptr) stream_ = static_cast<int>(i);
            }
        }
    } else {
        stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    }
    if (stream_ < 0 || codec == nullptr) {
        openFailure_ = "no audio stream with a decoder";
        *error = BASS_ERROR_FORMAT;
        return false;
    }
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        AVStream* other = format_->streams[i];
        if (static_cast<int>(i) == stream_) continue;
        other->discard = AVDISCARD_ALL;
        // A picture in the tags (an ID3v2 "APIC" frame, an MP4 cover) is
        // held by its stream for as long as the file plays, however large;
        // nothing here shows it (the window reads pictures itself). The
        // copy FFmpeg queued for the first read goes with that read.
        if ((other->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) av_packet_unref(&other->attached_pic);
    }
    AVStream* st = format_->streams[stream_];
    codec_ = avcodec_alloc_context3(codec);
    if (codec_ == nullptr || avcodec_parameters_to_context(codec_, st->codecpar) < 0) {
        openFailure_ = "out of memory";
        *error = BASS_ERROR_MEM;
        return false;
    }
    codec_->pkt_timebase = st->time_base;
    codec_->thread_count = 1;
    if (avcodec_open2(codec_, codec, nullptr) < 0) {
        openFailure_ = "the decoder refuses the stream";
        *error = BASS_ERROR_FORMAT;
        return false;
    }
    // Unknown (0) until the first frame when the header does not say; each
    // frame is checked again as it is converted.
    const int rate = codec_->sample_rate;
    const int channels = codec_->ch_layout.nb_channels;
    if (rate < 0 || rate > kMaxRate || channels < 0 || channels > kMaxChannels ||
        (!known && (rate == 0 || channels == 0))) {
        openFailure_ = "a rate or a number of channels out of bounds";
        *error = BASS_ERROR_FORMAT;
        return false;
    }
    const char* demuxer = format_->iformat != nullptr ? format_->iformat->name : "";
    if (!url_ && std::strcmp(demuxer, "mp3") == 0) lameSamples_ = lameLength(fd_);
    // An MP4 file's edit list says how long it plays; what the AAC encoder
    // padded its last frame with beyond that is not played.
    if (std::strstr(demuxer, "mp4") != nullptr && st->duration != AV_NOPTS_VALUE && st->duration > 0)
        playEnd_ = av_rescale_q(st->duration, st->time_base, AVRational{1, outRate_});
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (packet_ == nullptr || frame_ == nullptr) {
        openFailure_ = "out of memory";
        *error = BASS_ERROR_MEM;
        return false;
    }
    return true;
}

bool FfmpegDecoder::setupResampler(const AVFrame* frame) {
    const int channels = frame->ch_layout.nb_channels;
    if (swr_ != nullptr && swrFormat_ == frame->format && swrRate_ == frame->sample_rate && swrChannels_ == channels)
        return true;
    swr_free(&swr_);
    if (channels <= 0 || channels > kMaxChannels || frame->sample_rate <= 0 || frame->sample_rate > kMaxRate)
        return false;
    AVChannelLayout in{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in, channels);
    else if (av_channel_layout_copy(&in, &frame->ch_layout) < 0)
        return false;
    AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
    int rc = swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_FLT, outRate_, &in,
                                 static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    if (rc < 0 || swr_ == nullptr) return false;
    if (channels > 2) {
        // Down-mixed so that full scale on every channel stays within full
        // scale: the matrix is normalised instead of clipping.
        av_opt_set_double(swr_, "rematrix_maxval", 1.0, 0);
    }
    if (channels == 1) {
        // Mono plays at unity gain on both sides (the default matrix would
        // lower it by 3 dB).
        const double matrix[2] = {1.0, 1.0};
        swr_set_matrix(swr_, matrix, 1);
    }
    if (swr_init(swr_) < 0) {
        swr_free(&swr_);
        return false;
    }
    swrFormat_ = frame->format;
    swrRate_ = frame->sample_rate;
    swrChannels_ = channels;
    return true;
}

void FfmpegDecoder::convert(AVFrame* frame, SampleBuffer& out) {
    if (frame->nb_samples <= 0 || frame->nb_samples > kMaxFrameSamples) return;
    if (!setupResampler(frame)) return;
    const AVStream* st = format_->streams[stream_];
    int skip = 0;
    if (discardUntil_ >= 0) {
        std::int64_t start = nextSourceSample_;
        std::int64_t ts = frame->best_effort_timestamp;
        // A damaged file may carry any timestamp: one that does not fit is
        // not used.
        if (ts != AV_NOPTS_VALUE &&
            (st->start_time == AV_NOPTS_VALUE || !__builtin_sub_overflow(ts, st->start_time, &ts))) {
            const std::int64_t at = av_rescale_q(ts, st->time_base, AVRational{1, frame->sample_rate});
            if (at != INT64_MIN && at <= INT64_MAX - kMaxFrameSamples) start = at;
        }
        sawFrameSinceSeek_ = true;
        nextSourceSample_ = start + frame->nb_samples;
        if (start + frame->nb_samples <= discardUntil_) return;
        if (discardUntil_ > start) skip = static_cast<int>(discardUntil_ - start);
        discardUntil_ = -1;
    }
    const int channels = frame->ch_layout.nb_channels;
    const int bytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame->format));
    const std::uint8_t* in[kMaxChannels] = {};
    if (av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format))) {
        for (int c = 0; c < channels; ++c) in[c] = frame->extended_data[c] + skip * bytes;
    } else {
        in[0] = frame->extended_data[0] + skip * bytes * channels;
    }
    const int inSamples = frame->nb_samples - skip;
    convertSome(in, inSamples, out);
}

void FfmpegDecoder::convertSome(const std::uint8_t* const* in, int inSamples, SampleBuffer& out) {
    // At most what this input and what the resampler holds give; it fails
    // when that does not fit an int.
    int room = swr_get_out_samples(swr_, inSamples);
    const bool capped = room < 0 || room > kMaxConvertFrames;
    if (capped) room = kMaxConvertFrames;
    if (room == 0) {
        // Nothing held and nothing new: no call. A tiny frame that gives
        // no frame yet is still handed to the resampler, which keeps it.
        pending_ = false;
        if (inSamples == 0) return;
        room = 1;
    }
    const std::size_t old = out.size();
    out.resize(old + static_cast<std::size_t>(room) * 2);
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + old);
    int n = swr_convert(swr_, &dst, room, const_cast<const std::uint8_t**>(in), inSamples);
    // A full buffer: the resampler may hold more of this input. Without
    // resampling it holds nothing unless the buffer was capped.
    pending_ = n == room && (capped || swrRate_ != outRate_);
    keep(old, trimmed(n), out);
}

void FfmpegDecoder::keep(std::size_t old, int frames, SampleBuffer& out) {
    std::size_t n = frames > 0 ? static_cast<std::size_t>(frames) : 0;
    // After a seek the resampler starts before the target: its output up to
    // the target only fills its filter.
    if (position_ < dropBefore_ && n > 0) {
        const auto drop = static_cast<std::size_t>(std::min<std::uint64_t>(n, dropBefore_ - position_));
        std::copy(out.begin() + static_cast<std::ptrdiff_t>(old + drop * 2),
                  out.begin() + static_cast<std::ptrdiff_t>(old + n * 2),
                  out.begin() + static_cast<std::ptrdiff_t>(old));
        position_ += drop;
        n -= drop;
    }
    out.resize(old + n * 2);
    position_ += n;
}

void FfmpegDecoder::drainResampler(SampleBuffer& out) {
    if (swr_ == nullptr) return;
    for (int i = 0; i < 16; ++i) {
        const int room = 4096;
        const std::size_t old = out.size();
        out.resize(old + room * 2);
        auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + old);
        const int kept = trimmed(swr_convert(swr_, &dst, room, nullptr, 0));
        keep(old, kept, out);
        if (kept <= 0) break;
    }
}

DecodeStatus FfmpegDecoder::decode(SampleBuffer& out) {
    if (drained_) return DecodeStatus::End;
    const std::size_t before = out.size();
    if (pending_ && swr_ != nullptr) {
        // The rest of the last frame first; no input, so nothing is flushed.
        // After a seek all of it may be before the target.
        const std::uint8_t* none[kMaxChannels] = {};
        do {
            convertSome(none, 0, out);
        } while (pending_ && out.size() == before);
        if (out.size() > before) return DecodeStatus::Ok;
    }
    pending_ = false;
    for (int fruitless = 0; fruitless < kMaxFruitlessReads; ++fruitless) {
        int rc = avcodec_receive_frame(codec_, frame_);
        if (rc == 0) {
            convert(frame_, out);
            av_frame_unref(frame_);
            if (out.size() > before) return DecodeStatus::Ok;
            continue;
        }
        if (rc == AVERROR_EOF) {
            endOfInput(out);
            return DecodeStatus::End;
        }
        if (rc != AVERROR(EAGAIN)) {  // a damaged frame: go on with the next
            noteDamage(rc);
            continue;
        }
        if (inputEnded_) {
            // The decoder wants input but has none left: treat as its end.
            endOfInput(out);
            return DecodeStatus::End;
        }
        rc = av_read_frame(format_, packet_);
        lookAtIcyBlock();
        if (rc < 0) {
            lastReadError_ = rc;
            if (rc == AVERROR_EXIT) return DecodeStatus::Error;
            if (rc == AVERROR(EAGAIN)) continue;
            inputEnded_ = true;
            avcodec_send_packet(codec_, nullptr);
            continue;
        }
        if (packet_->stream_index == stream_) {
            rc = avcodec_send_packet(codec_, packet_);
            // A packet the decoder refuses is skipped.
            if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) noteDamage(rc);
        }
        av_packet_unref(packet_);
    }
    // So much input without a single frame: give the source up.
    endOfInput(out);
    return out.size() > before ? DecodeStatus::Ok : DecodeStatus::End;
}

bool FfmpegDecoder::dropped(bool* stalled) const {
    *stalled = false;
    if (!url_ || connection_ == nullptr || format_ == nullptr) return false;
    if (cancel_ != nullptr && cancel_->load(std::memory_order_acquire)) return false;
    // What the last read of the demuxer said, and what the connection's
    // reads did (a demuxer may take a read error for the end).
    const AVIOContext* io = connection_->io();
    const int ioError = io != nullptr ? io->error : 0;
    const bool timedOut = lastReadError_ == AVERROR(ETIMEDOUT) || ioError == AVERROR(ETIMEDOUT);
    if (connection_->length() >= 0) return false;  // its end
    if (timedOut) {
        *stalled = true;
        return true;
    }
    if (!inputEnded_) return false;  // no read ended it (input that never decodes)
    // FFmpeg's http protocol ends a body without a length that the server
    // closed with EIO ("Stream ends prematurely"), or with the end; any
    // other error is a connection that broke (reset, unreachable).
    const auto closed = [](int e) { return e == 0 || e == AVERROR_EOF || e == AVERROR(EIO); };
    if (!closed(ioError) || !closed(lastReadError_)) return true;
    // A body without a length that the server closed is a radio's drop, but
    // the end of anything else (a file served until it ends), which must
    // not be played again from its start.
    return connection_->icy();
}

void FfmpegDecoder::endOfInput(SampleBuffer& out) {
    drainResampler(out);
    drained_ = true;
    if (discardUntil_ < 0) return;
    // The source ended before the seek target: it is shorter than that, and
    // ends where its last frame did, if one was seen since the seek.
    positionKnown_ = sawFrameSinceSeek_;
    if (!sawFrameSinceSeek_) return;
    const int srcRate = swrRate_ > 0 ? swrRate_ : codec_->sample_rate;
    const std::int64_t end = av_rescale(std::max<std::int64_t>(0, nextSourceSample_), outRate_, srcRate);
    if (end >= 0 && static_cast<std::uint64_t>(end) < position_) position_ = static_cast<std::uint64_t>(end);
}

bool FfmpegDecoder::seekable() const {
    if (format_ == nullptr) return false;
    if (!url_) return true;
    return format_->pb != nullptr && (format_->pb->seekable & AVIO_SEEKABLE_NORMAL);
}

bool FfmpegDecoder::seek(std::uint64_t frame) {
    if (!seekable() || codec_ == nullptr) return false;
    const AVStream* st = format_->streams[stream_];
    const int srcRate = codec_->sample_rate;
    if (srcRate <= 0) return false;  // not a frame decoded yet
    // Far beyond any real stream (years of audio); the bound keeps the
    // arithmetic below in range for any position a caller asks for.
    constexpr std::uint64_t kMaxSeekFrame = INT64_MAX / kMaxRate / 4;
    frame = std::min(frame, kMaxSeekFrame);
    // The source sample where the frames handed out start again, and the
    // output frame it gives. Without resampling that is the target itself.
    // A resampler is started earlier, so that its filter is full of real
    // samples by the target, and on a source sample that falls exactly on an
    // output frame (a multiple of srcRate / gcd), so that it computes every
    // output frame at the same phase as a decode from the start does; what
    // it gives before the target is dropped.
    std::int64_t target = static_cast<std::int64_t>(frame);
    std::uint64_t resumeAt = frame;
    if (srcRate != outRate_) {
        const std::int64_t g = std::gcd(srcRate, outRate_);
        const std::int64_t stepIn = srcRate / g;
        const std::int64_t stepOut = outRate_ / g;
        // The resampler's filter spans about 32 output periods of the lower
        // rate; this is several times that.
        const std::int64_t warmUp = kResamplerWarmUp * std::max<std::int64_t>(1, (srcRate + outRate_ - 1) / outRate_);
        const std::int64_t exact = av_rescale_rnd(static_cast<std::int64_t>(frame), srcRate, outRate_, AV_ROUND_DOWN);
        const std::int64_t aligned = std::max<std::int64_t>(0, exact - warmUp) / stepIn * stepIn;
        const auto alignedAt = static_cast<std::uint64_t>(aligned / stepIn * stepOut);
        // A source at a rate of a few hertz (a damaged header) would need
        // minutes of output converted first: it resumes at the target instead.
        if (frame - alignedAt <= kMaxResamplerWarmUpSeconds * static_cast<std::uint64_t>(outRate_)) {
            target = aligned;
            resumeAt = alignedAt;
        } else {
            target = exact;
        }
    }
    // Lossy decoders need some frames before the target to warm up (overlap
    // of transforms, MPEG's bit reservoir); starting this much earlier makes
    // the frames from the target on the same as in a decode from the start.
    const std::int64_t preroll = kSeekPrerollSamples + std::max(0, st->codecpar->seek_preroll);
    std::int64_t ts = av_rescale_q(std::max<std::int64_t>(0, target - preroll), AVRational{1, srcRate}, st->time_base);
    if (ts < 0) ts = INT64_MAX / 2;  // did not fit the time base: past any end
    if (st->start_time != AV_NOPTS_VALUE && __builtin_add_overflow(ts, st->start_time, &ts)) ts = INT64_MAX / 2;
    int rc = avformat_seek_file(format_, stream_, INT64_MIN, ts, ts, 0);
    if (rc < 0) rc = av_seek_frame(format_, stream_, ts, AVSEEK_FLAG_BACKWARD);
    if (rc < 0) {
        // Back to the first frame; everything before the target is decoded
        // and dropped.
        const std::int64_t first = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        rc = av_seek_frame(format_, stream_, first, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
        if (rc < 0) return false;
    }
    avcodec_flush_buffers(codec_);
    swr_free(&swr_);
    swrFormat_ = -1;
    pending_ = false;
    inputEnded_ = false;
    drained_ = false;
    discardUntil_ = target;
    nextSourceSample_ = 0;
    sawFrameSinceSeek_ = false;
    positionKnown_ = true;
    position_ = resumeAt;
    dropBefore_ = frame;
    return true;
}

int FfmpegDecoder::trimmed(int frames) const {
    if (playEnd_ < 0 || frames <= 0) return frames;
    const auto end = static_cast<std::uint64_t>(playEnd_);
    if (position_ >= end) return 0;
    return static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(frames), end - position_));
}

std::int64_t FfmpegDecoder::durationFrames() const {
    if (format_ == nullptr || stream_ < 0) return -1;
    if (url_ && !seekable()) return -1;
    if (lameSamples_ > 0 && codec_ != nullptr && codec_->sample_rate > 0)
        return av_rescale(lameSamples_, outRate_, codec_->sample_rate);
    if (playEnd_ >= 0) return playEnd_;
    const AVStream* st = format_->streams[stream_];
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        return av_rescale_q(st->duration, st->time_base, AVRational{1, outRate_});
    if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
        return av_rescale_q(format_->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, outRate_});
    return -1;
}

}  // namespace halyard::audio
