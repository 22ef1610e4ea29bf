// The network side of one internet stream: the one http or https request it
// makes, what the server said (Content-Type, ICY headers), and why it failed.
//
// A source reaches nothing but http and https servers:
//   - open() takes only http:// and https:// addresses, and opens them through
//     FFmpeg's http protocol with a whitelist of the protocols that protocol
//     nests by itself (tcp, tls, and httpproxy for an https proxy tunnel).
//     FFmpeg follows a redirect only to another http or https address and
//     refuses any other scheme; more redirects than it follows are a loop
//     (HALYARD_FAILURE_REDIRECT_LOOP).
//   - An https server's certificate is verified by FFmpeg's TLS (GnuTLS)
//     against the trust store the access names: its chain, and the host of
//     the address (of the server behind a proxy's tunnel too). A certificate
//     that does not verify fails the open with HALYARD_FAILURE_UNTRUSTED.
//   - The demuxer reads from the AVIOContext opened here. refuseNestedOpen() is
//     its io_open hook: a playlist, HLS, DASH or a container's reference to
//     another file is never opened. A plain audio stream needs no such opening.
//
// Used by one thread at a time (the channel's decode thread).
#pragma once

#include "audio/Decoder.h"
#include "audio_api/audio_library.h"

#include <cstdint>
#include <string>

struct AVFormatContext;
struct AVIOContext;
struct AVIOInterruptCB;
struct AVInputFormat;
struct AVDictionary;

namespace halyard::audio {

class StreamConnection {
public:
    StreamConnection() = default;
    ~StreamConnection();
    StreamConnection(const StreamConnection&) = delete;
    StreamConnection& operator=(const StreamConnection&) = delete;

    // Connects to `url` and reads the response's headers. `interrupt` is
    // polled by the blocking I/O (cancel and deadline). `access` names the
    // proxy to go through and how certificates are verified. 0, or FFmpeg's
    // error code (see failureOfOpenError).
    int open(const std::string& url, const AVIOInterruptCB& interrupt, const UrlAccess& access);
    // The failure an error of open() means; `deadlinePassed` tells whether
    // the interrupt that may have ended it was the deadline.
    DWORD failureOfOpenError(int averror, bool deadlinePassed) const;

    // The response body; owned by this object.
    AVIOContext* io() const { return io_; }
    // The Content-Type without its parameters, in lower case ("" when none).
    const std::string& mimeType() const { return mimeType_; }
    // The address that answered: the one opened, or where its redirects led.
    const std::string& location() const { return location_; }
    // Whether the server sent ICY (Shoutcast, Icecast) headers.
    bool icy() const { return icy_; }
    // The response's length in bytes, or -1 when it named none (a live
    // stream, or a body sent until the server closes).
    std::int64_t length() const { return length_; }
    // The ICY headers as FFmpeg keeps them ("icy-name: ...\n" lines).
    const std::string& icyHeaders() const { return icyHeaders_; }
    // The last ICY metadata block the server sent, up to its first zero
    // byte ("" before the first); FFmpeg's http protocol reads it out of the
    // audio. Decode thread only.
    std::string icyMetadataBlock() const;

    // The demuxer the headers name, or nullptr when the content must be
    // probed: the Content-Type, or MP3 from an ICY server that names none.
    const AVInputFormat* demuxerFromHeaders() const;

    // The io_open hook of the demuxer: refuses every further opening.
    static int refuseNestedOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                                AVDictionary** options);

    // The failure a read error means once the response has been received:
    // a timeout (or the deadline) is TIMED_OUT, anything else NOT_AUDIO.
    static DWORD failureOfReadError(int averror, bool deadlinePassed);
    // Why the response's content gave no audio when `averror` ended its
    // demuxing (0: the demuxer found nothing): TIMED_OUT when its reads timed
    // out, even where the demuxer took that for the end, else NOT_AUDIO.
    DWORD failureOfContent(int averror, bool deadlinePassed) const;

    // Lets open() learn the status of a failed request from FFmpeg's log
    // (once per process, before any stream opens: the logger is global).
    static void installLogHook();

private:
    AVIOContext* io_ = nullptr;
    int httpStatus_ = 0;  // the error status of a failed request, when known
    bool certificateRefused_ = false;  // the TLS layer refused the server's certificate
    int redirects_ = 0;  // redirect statuses answered to the last open()
    std::string mimeType_;
    std::string location_;
    bool icy_ = false;
    std::int64_t length_ = -1;
    std::string icyHeaders_;
};

}  // namespace halyard::audio
