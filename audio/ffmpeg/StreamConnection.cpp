#include "audio/ffmpeg/StreamConnection.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <strings.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace halyard::audio {
namespace {

// While this thread opens an address: where FFmpeg's reports of an error
// status and of a refused certificate go.
struct OpenReports {
    int* status;
    bool* certificateRefused;
    int* redirects;
};
thread_local OpenReports t_reports{nullptr, nullptr, nullptr};

// How many redirects FFmpeg 5.1's http protocol follows (MAX_REDIRECTS of
// http.c); it fails the next one with a plain EIO.
constexpr int kRedirectsFollowed = 8;

// What FFmpeg 5.1's GnuTLS layer logs when it refuses a server's certificate
// (tls_gnutls.c; the open then fails with a plain EIO): the chain does not
// verify, the peer's certificates cannot be checked at all, the certificate
// names another host, or is not X.509.
constexpr const char* kCertificateRefusals[] = {
    "Peer certificate failed verification",
    "Unable to verify peer certificate",
    "The certificate's owner does not match hostname",
    "Unsupported certificate type",
};

// FFmpeg hands neither a failed request's status nor a refused certificate
// to its caller: its error code tells 404 apart, but not 410 from other 4xx
// statuses, and a certificate refused is an EIO like any broken connection.
// Nor does it tell a redirect loop from a broken connection: both are EIO.
// Its log lines tell all three (the status of every answer is logged at the
// trace level, which the logger is handed whatever level it prints); they
// are read here for the thread that opens, and every message still goes on
// to FFmpeg's own logger.
void logHook(void* avcl, int level, const char* fmt, va_list args) {
    if (fmt != nullptr && t_reports.status != nullptr) {
        if (std::strncmp(fmt, "HTTP error %d", 13) == 0) {
            va_list copy;
            va_copy(copy, args);
            *t_reports.status = va_arg(copy, int);
            va_end(copy);
        }
        if (std::strncmp(fmt, "http_code=%d", 12) == 0) {
            va_list copy;
            va_copy(copy, args);
            const int code = va_arg(copy, int);
            va_end(copy);
            if (code >= 300 && code < 400) ++*t_reports.redirects;
        }
        for (const char* refusal : kCertificateRefusals) {
            if (std::strncmp(fmt, refusal, std::strlen(refusal)) == 0) *t_reports.certificateRefused = true;
        }
    }
    av_log_default_callback(avcl, level, fmt, args);
}

bool startsWithNoCase(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

std::string optionOf(AVIOContext* io, const char* name) {
    std::uint8_t* value = nullptr;
    if (av_opt_get(io, name, AV_OPT_SEARCH_CHILDREN, &value) < 0 || value == nullptr) return {};
    std::string text(reinterpret_cast<const char*>(value));
    av_free(value);
    return text;
}

}  // namespace

void StreamConnection::installLogHook() {
    av_log_set_callback(&logHook);
}

StreamConnection::~StreamConnection() {
    avio_closep(&io_);
}

int StreamConnection::open(const std::string& address, const AVIOInterruptCB& interrupt, const UrlAccess& access) {
    if (!startsWithNoCase(address, "http://") && !startsWithNoCase(address, "https://")) return AVERROR(EINVAL);
    // Schemes are case-insensitive; FFmpeg looks its protocols up by their
    // lower-case names.
    std::string url = address;
    for (std::size_t i = 0; i < url.size() && url[i] != ':'; ++i)
        url[i] = static_cast<char>(url[i] >= 'A' && url[i] <= 'Z' ? url[i] - 'A' + 'a' : url[i]);
    AVDictionary* options = nullptr;
    // What FFmpeg's http protocol nests by itself: the connection (tcp, or
    // tls over it) and, for https through a proxy, the CONNECT tunnel. A
    // redirect leads only to another http or https address.
    av_dict_set(&options, "protocol_whitelist", "http,https,tcp,tls,httpproxy", 0);
    av_dict_set(&options, "rw_timeout", "10000000", 0);  // microseconds
    av_dict_set(&options, "timeout", "10000000", 0);
    // Reconnects resume a download of known length that broke off. A
    // streamed response (no length) is not reconnected: a server that ends
    // it has ended the stream, and one that served it anew would replay it.
    av_dict_set(&options, "reconnect", "1", 0);
    av_dict_set(&options, "reconnect_delay_max", "2", 0);
    av_dict_set(&options, "user_agent", "Halyard/0.1", 0);
    // Icy-MetaData: 1, so that a radio station sends the song now playing.
    av_dict_set(&options, "icy", "1", 0);
    // The proxy is ours to choose: an empty one keeps FFmpeg from falling
    // back to the environment on its own terms. http passes it on to tls.
    av_dict_set(&options, "http_proxy", access.proxy.c_str(), 0);
    // http hands what it does not know on to tls (and to tls again on a
    // redirect or a reconnect): verify the chain against the store and the
    // address's host against the certificate. FFmpeg verifies nothing by
    // default.
    if (access.verifyCertificates) {
        av_dict_set(&options, "tls_verify", "1", 0);
        if (!access.trustFile.empty()) av_dict_set(&options, "ca_file", access.trustFile.c_str(), 0);
    }
    httpStatus_ = 0;
    certificateRefused_ = false;
    redirects_ = 0;
    t_reports = {&httpStatus_, &certificateRefused_, &redirects_};
    int rc = avio_open2(&io_, url.c_str(), AVIO_FLAG_READ, &interrupt, &options);
    t_reports = {nullptr, nullptr, nullptr};
    av_dict_free(&options);
    if (rc < 0) {
        io_ = nullptr;
        return rc;
    }
    mimeType_ = optionOf(io_, "mime_type");
    if (const auto semicolon = mimeType_.find(';'); semicolon != std::string::npos)
        mimeType_.resize(semicolon);
    while (!mimeType_.empty() && (mimeType_.back() == ' ' || mimeType_.back() == '\t')) mimeType_.pop_back();
    for (char& c : mimeType_) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // FFmpeg's http protocol keeps where a redirect led in "location".
    location_ = optionOf(io_, "location");
    if (location_.empty()) location_ = url;
    icyHeaders_ = optionOf(io_, "icy_metadata_headers");
    icy_ = !icyHeaders_.empty();
    // FFmpeg's http protocol answers the Content-Length it was sent (or
    // what a Content-Range says), and an error without one.
    const std::int64_t size = avio_size(io_);
    length_ = size >= 0 ? size : -1;
    return 0;
}

std::string StreamConnection::icyMetadataBlock() const {
    return io_ == nullptr ? std::string() : optionOf(io_, "icy_metadata_packet");
}

DWORD StreamConnection::failureOfOpenError(int averror, bool deadlinePassed) const {
    if (certificateRefused_) return HALYARD_FAILURE_UNTRUSTED;
    if (averror == AVERROR(EIO) && redirects_ > kRedirectsFollowed) return HALYARD_FAILURE_REDIRECT_LOOP;
    switch (averror) {
        case AVERROR_HTTP_NOT_FOUND:
            return HALYARD_FAILURE_NOT_FOUND;
        case AVERROR_HTTP_OTHER_4XX:
            return httpStatus_ == 410 ? HALYARD_FAILURE_NOT_FOUND : HALYARD_FAILURE_HTTP_ERROR;
        case AVERROR_HTTP_BAD_REQUEST:
        case AVERROR_HTTP_UNAUTHORIZED:
        case AVERROR_HTTP_FORBIDDEN:
        case AVERROR_HTTP_SERVER_ERROR:
            return HALYARD_FAILURE_HTTP_ERROR;
        case AVERROR(ETIMEDOUT):
            return HALYARD_FAILURE_TIMED_OUT;
        case AVERROR_EXIT:
            return deadlinePassed ? HALYARD_FAILURE_TIMED_OUT : HALYARD_FAILURE_REFUSED;
        // A redirect to another scheme, or a protocol off the whitelist.
        case AVERROR(EINVAL):
        case AVERROR_PROTOCOL_NOT_FOUND:
            return HALYARD_FAILURE_PROTOCOL;
        default:
            // Refused, unreachable, a name that does not resolve, a server
            // that closed before its answer.
            return HALYARD_FAILURE_REFUSED;
    }
}

DWORD StreamConnection::failureOfReadError(int averror, bool deadlinePassed) {
    if (averror == AVERROR(ETIMEDOUT) || (averror == AVERROR_EXIT && deadlinePassed))
        return HALYARD_FAILURE_TIMED_OUT;
    return HALYARD_FAILURE_NOT_AUDIO;
}

DWORD StreamConnection::failureOfContent(int averror, bool deadlinePassed) const {
    if (io_ != nullptr && failureOfReadError(io_->error, deadlinePassed) == HALYARD_FAILURE_TIMED_OUT)
        return HALYARD_FAILURE_TIMED_OUT;
    return failureOfReadError(averror, deadlinePassed);
}

const AVInputFormat* StreamConnection::demuxerFromHeaders() const {
    struct Type {
        const char* mime;
        const char* demuxer;
    };
    static constexpr Type kTypes[] = {
        {"audio/mpeg", "mp3"},      {"audio/mp3", "mp3"},
        {"audio/x-mpeg", "mp3"},    {"audio/mpeg3", "mp3"},
        {"audio/x-mp3", "mp3"},     {"audio/aac", "aac"},
        {"audio/aacp", "aac"},      {"audio/x-aac", "aac"},
        {"audio/ogg", "ogg"},       {"application/ogg", "ogg"},
        {"audio/x-ogg", "ogg"},     {"audio/vorbis", "ogg"},
        {"audio/opus", "ogg"},      {"audio/flac", "flac"},
        {"audio/x-flac", "flac"},   {"audio/wav", "wav"},
        {"audio/x-wav", "wav"},     {"audio/wave", "wav"},
        {"audio/webm", "matroska"}, {"audio/x-matroska", "matroska"},
    };
    for (const Type& t : kTypes) {
        if (mimeType_ == t.mime) return av_find_input_format(t.demuxer);
    }
    // A Shoutcast server that names no type at all serves MP3.
    if (icy_ && mimeType_.empty()) return av_find_input_format("mp3");
    return nullptr;
}

int StreamConnection::refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

}  // namespace halyard::audio
