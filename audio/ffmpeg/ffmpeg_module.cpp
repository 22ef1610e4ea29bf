// The FFmpeg module's entry: the one symbol libhalyard_ffmpeg.so exports
// (everything else in it is hidden), handing out its functions to
// modules/FfmpegModule. FFmpeg's process-wide settings are made here, once,
// before anything of the module runs.
#include "audio/Decoder.h"
#include "audio/ffmpeg/FfmpegDecoder.h"
#include "audio/ffmpeg/ProxyRules.h"
#include "audio/ffmpeg/RealFft.h"
#include "audio/ffmpeg/StreamConnection.h"
#include "audio/ffmpeg/address_fetch.h"
#include "audio/ffmpeg/container_tags.h"
#include "modules/FfmpegModule.h"
#include "log/log.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <optional>
#include <string>

namespace {

halyard::audio::Decoder* createDecoder(int outRate) {
    return new halyard::audio::FfmpegDecoder(outRate);
}

bool proxyFor(const std::string& url, std::string* proxy) {
    const std::optional<std::string> chosen = halyard::audio::ProxyRules::fromEnvironment().proxyFor(url);
    if (!chosen) return false;
    *proxy = *chosen;
    return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const FfmpegFunctions* halyard_ffmpeg_functions() {
    static const FfmpegFunctions functions = [] {
        // FFmpeg's complaints about damaged files are no use to a user; the
        // log hook learns the status of a failed request (before any stream
        // opens: the logger is global).
        av_log_set_level(AV_LOG_FATAL);
        halyard::audio::StreamConnection::installLogHook();
        // A damaged header may ask FFmpeg for a huge buffer; refuse any
        // single allocation beyond this.
        av_max_alloc(std::size_t{256} << 20);
        return FfmpegFunctions{kFfmpegModuleVersion, &halyard::log::setSink, &createDecoder, &proxyFor,
                               &readContainerTags,   &createRealFft,         &runRealFft,    &freeRealFft,
                               &halyard::audio::fetchAddress};
    }();
    return &functions;
}
