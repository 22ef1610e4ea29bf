// The PulseAudio output (also serves PipeWire desktops through pipewire-pulse).
//
// A playback stream of interleaved float32le at the requested rate, about
// 80 ms of buffer (10 ms requests), driven by libpulse's threaded main loop.
// Our own thread "halyard-output" waits under the main loop's lock until the
// server wants at least one 10 ms chunk, renders that chunk with the lock
// released, and writes it under the lock. framesPlayed() is the stream's
// playback clock (pa_stream_get_time with interpolation: frames written minus
// what the server still buffers), published through an atomic. While the
// source is idle the stream is flushed and corked (the sink may suspend) and
// the thread sleeps on the source's signal; reset() is served by the thread
// between two chunks (pa_stream_flush, then the write index tells which
// frames were dropped).
//
// open() does not autospawn a server and gives up after a few seconds when
// the server does not answer; with no server it fails at once. When the
// server goes away mid-play, the thread goes on consuming the source at real
// time pace (as a null output would), so positions and end syncs keep coming,
// until close().
#pragma once

#include "audio/output/Output.h"

namespace halyard::audio {

// Defined in PulseOutput.cpp; makePulseOutput() returns one (or nullptr in a
// build without libpulse).
class PulseOutput;

}  // namespace halyard::audio
