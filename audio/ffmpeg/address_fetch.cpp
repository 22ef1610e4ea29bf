/*
 * Fetches one address in a single blocking call: it opens the connection, reports the answer's
 * type and final location, and reads the body only if the caller's wantsBody agrees. The request
 * carries a deadline and an optional cancel flag, and the connection polls both through a callback
 * while it waits. An early return leaves bodyRead unset.
 */
#include "audio/ffmpeg/address_fetch.h"

#include "audio/Decoder.h"
#include "audio/ffmpeg/StreamConnection.h"
#include "audio_api/audio_library.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <algorithm>

namespace halyard::audio {
namespace {

bool deadlinePassed(const FfmpegFetchRequest& request) {
    return std::chrono::steady_clock::now() >= request.deadline;
}

// FFmpeg's interrupt callback: polled by every blocking wait of the
// connection.
int interrupted(void* opaque) {
    const auto* request = static_cast<const FfmpegFetchRequest*>(opaque);
    if (request->cancel != nullptr && request->cancel->load(std::memory_order_relaxed)) return 1;
    return deadlinePassed(*request) ? 1 : 0;
}

}  // namespace

void fetchAddress(const FfmpegFetchRequest& request, FfmpegFetchResult& result) {
    result = FfmpegFetchResult{};
    // The callback's opaque pointer is not const, hence the cast; interrupted() only reads through
    // it. The connection is local, so it ends before the request does.
    const AVIOInterruptCB interrupt{&interrupted, const_cast<FfmpegFetchRequest*>(&request)};
    UrlAccess access;
    access.proxy = request.proxy;
    access.verifyCertificates = request.verifyCertificates;
    access.trustFile = request.trustFile;
    StreamConnection connection;  // closed when this returns, whatever was read
    const int rc = connection.open(request.url, interrupt, access);
    const bool cancelled = request.cancel != nullptr && request.cancel->load(std::memory_order_relaxed);
    if (rc < 0) {
        // Cancel and deadline end the open through the same callback, so the cancel flag is looked
        // at first.
        result.failure = cancelled ? HALYARD_FAILURE_REFUSED : connection.failureOfOpenError(rc, deadlinePassed(request));
        return;
    }
    result.contentType = connection.mimeType();
    result.location = connection.location();
    if (request.wantsBody == nullptr || !request.wantsBody(result.contentType, result.location, request.user)) return;

    // One byte past the bound tells a body that is too long.
    const std::size_t limit = request.maxBytes + 1;
    unsigned char buffer[16384];
    while (result.body.size() < limit) {
        // With maxBytes 20000 the limit is 20001: after a full first read of 16384 bytes the next
        // asks for at most 3617.
        const int want = static_cast<int>(std::min(sizeof buffer, limit - result.body.size()));
        const int got = avio_read(connection.io(), buffer, want);
        if (got == AVERROR_EOF || got == 0) break;
        if (got < 0) {
            result.failure = StreamConnection::failureOfReadError(got, deadlinePassed(request));
            // The interrupt's own error before the deadline means the cancel flag ended the read.
            if (got == AVERROR_EXIT && !deadlinePassed(request)) result.failure = HALYARD_FAILURE_REFUSED;
            result.body.clear();
            return;
        }
        result.body.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
    }
    result.tooLong = result.body.size() > request.maxBytes;
    result.bodyRead = true;
}

}  // namespace halyard::audio
