// The answer of one address read whole (a station's list of entries), over
// the connection a stream makes (StreamConnection): FfmpegFunctions'
// fetchAddress.
#pragma once

#include "modules/FfmpegModule.h"

namespace halyard::audio {

// See FfmpegFunctions::fetchAddress. Blocks the calling thread, never past
// the request's deadline.
void fetchAddress(const FfmpegFetchRequest& request, FfmpegFetchResult& result);

}  // namespace halyard::audio
