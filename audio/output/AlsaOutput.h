// The ALSA output: for systems without a sound server.
//
// Opens the PCM named by the environment variable HALYARD_ALSA_DEVICE, or
// "default", for interleaved FLOAT_LE at the requested rate (alsa-lib's plug
// layer converts where the hardware cannot), with about 80 ms of buffer.
// The thread "halyard-output" renders 10 ms chunks and writes them with
// snd_pcm_writei in non-blocking mode, waiting with snd_pcm_wait so that
// close() is never held up by a stuck device; underruns and suspends are
// recovered with snd_pcm_recover. framesPlayed() is frames written minus
// snd_pcm_delay, published through an atomic. While the source is idle the
// PCM is dropped and the thread sleeps on the source's signal; reset() is
// served by the thread between two chunks (snd_pcm_drop, snd_pcm_prepare). When the device fails for
// good (unplugged, its server gone), the thread consumes the source at real
// time pace until close(), as the PulseAudio output does.
#pragma once

#include "audio/output/Output.h"

namespace halyard::audio {

// Defined in AlsaOutput.cpp; makeAlsaOutput() returns one (or nullptr in a
// build without alsa-lib).
class AlsaOutput;

// Silences alsa-lib's own messages on standard error while `quiet` (its
// error handler is process-wide), or gives them back. For trying ALSA when
// no output was named: a machine without a sound card is no error there.
// Main thread, around open().
void setAlsaMessagesQuiet(bool quiet);

}  // namespace halyard::audio
