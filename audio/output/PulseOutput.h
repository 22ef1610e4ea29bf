// The PulseAudio output (also serves PipeWire desktops through pipewire-pulse).
//
// A playback stream of interleaved float32le at the requested rate, with
// 240 ms of buffer in the server and 60 ms requests (the server runs its sink
// up to 120 ms ahead of that). One thread, "halyard-output", runs libpulse's
// main loop (a plain pa_mainloop, not the threaded one) and the mixer: it
// sleeps in the loop's poll until the server asks for at least one 60 ms
// chunk, renders that chunk and writes it, with no other thread in between.
// The source's signal, reset() and close() wake the poll
// (pa_mainloop_wakeup). framesPlayed() is the stream's playback clock
// (pa_stream_get_time with interpolation, bounded by the server's last
// timing reading: frames it had read from the stream minus what its sink
// held, run on from that reading's timestamp) as the output thread last
// read it, run on at the stream's rate from that reading while the stream
// plays (up to what was written), so that a position read between two
// requests is the one heard; it never goes back. While the source is idle
// the stream is flushed and corked (the sink may suspend); a reset is
// served by the thread before its next chunk (pa_stream_flush: the server
// rewinds its sink, and the write index tells which frames were dropped), so
// what the library changes is heard at once however much the server buffers.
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
