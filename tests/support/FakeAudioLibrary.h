// A stand-in for the audio library (every call of audio_api/audio_library.h) for
// tests that must see the exact calls the playback classes make. Link
// halyard_audio_fake instead of halyard_audio.
//
// Each call is recorded, in order, as text: the function's name without the
// "BASS_" prefix and its arguments, e.g. "ChannelPlay(3,0)" or
// "StreamCreateFile(0,/a/b.mp3,0,0,0x40000000)". Floats print as %g,
// flags and sync types in hex.
//
// The fake keeps a small model of each stream so that the classes see
// plausible answers: a created stream is stopped; ChannelPlay makes it
// playing, ChannelPause paused; a volume slide makes it sliding until
// fireSlideEnd or a SetAttribute of the volume; fireEnd stops it. Tests may
// override the answers. Syncs run only when the test fires them, on the
// calling thread (any thread), one at a time; once StreamFree has returned,
// no callback of that stream starts. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio_api/audio_library.h"

namespace halyard::fake {

// Forgets streams, syncs, calls and scripted answers. Handles keep counting
// up: they are never reused within the process, like the real library's.
void reset();

// The calls recorded since reset() or clearCalls().
std::vector<std::string> calls();
void clearCalls();

// Creation functions return 0 (and create nothing) while this is set; the
// failure HALYARD_ChannelGetFailure(0) then answers is `failure`.
void setCreationFails(bool fails, DWORD failure = HALYARD_FAILURE_FILE_OPEN);
// Makes `handle` a stream that failed: HALYARD_ChannelGetFailure answers
// `failure` and the stream stops, as a URL stream that failed does.
void setFailure(HSTREAM handle, DWORD failure);
// Makes `handle` a stream that reconnects after a drop, or one that no
// longer does: HALYARD_ChannelIsReconnecting answers it (and the stream
// stalls while it reconnects).
void setReconnecting(HSTREAM handle, bool reconnecting);
// The handle of the stream created last, or 0.
HSTREAM lastCreated();
// Whether `handle` names a stream that exists (created, not freed).
bool exists(HSTREAM handle);

// Overrides the answer of ChannelIsActive / ChannelIsSliding for `handle`
// until the model changes it again (a play, pause, slide or end).
void setActive(HSTREAM handle, DWORD state);
void setSliding(HSTREAM handle, bool sliding);
// The length in bytes answered by ChannelGetLength; (QWORD)-1 by default.
void setLengthBytes(HSTREAM handle, QWORD bytes);
// The length in bytes of every stream created from the file `path` from now
// on (until reset()).
void setLengthOfSource(const std::string& path, QWORD bytes);
// The song now playing that HALYARD_ChannelGetTags answers for `handle`
// (its song_title and song_artist; every other text empty), as a station's
// ICY metadata gives it; an empty title: none (the call then answers 0).
// setSongOfSource does it for every stream created from `source` from now
// on (until reset()), so that a song is there before the stream's syncs
// are set.
void setSong(HSTREAM handle, const std::string& title, const std::string& artist);
void setSongOfSource(const std::string& source, const std::string& title, const std::string& artist);
// Fires the song title syncs of `handle` (HALYARD_SYNC_TITLE), as the
// library does when a new song has been read; how many callbacks ran.
int fireTitle(HSTREAM handle);
// The current volume attribute of `handle` (1 when never set).
float volumeOf(HSTREAM handle);

// The magnitudes ChannelGetData writes for BASS_DATA_FFT1024 (512 values;
// zeros by default). With failing set, it returns (DWORD)-1 and leaves the
// buffer untouched.
void setSpectrum(const std::vector<float>& magnitudes512);
void setGetDataFails(bool failing);

// Fires the end syncs of `handle` (one-time ones are removed first) and
// stops the stream; returns how many callbacks ran. Any thread.
int fireEnd(HSTREAM handle);
// Ends the running volume slide of `handle` and fires its slide syncs.
int fireSlideEnd(HSTREAM handle);
// Fires the near-end syncs of `handle` (HALYARD_SYNC_NEAR_END, removed as
// they fire); how many callbacks ran.
int fireNearEnd(HSTREAM handle);
// Queued streams (HALYARD_ChannelQueueNext): fireEnd first hands off, as
// the library does when the last frame of `handle` is heard: `handle` stops
// and the stream queued behind it plays (unless it failed). handOff does
// that alone, without firing the end syncs (the moment between the end
// being heard and its callback); false when nothing is queued. A stream
// whose hand-off happened can no longer be cancelled. A pause, a seek or a
// restart of `handle` cancels.
bool handOff(HSTREAM handle);
// The stream queued behind `handle` and not yet started, or 0.
HSTREAM queuedAfter(HSTREAM handle);
// The end sync of `handle` that would fire now (the last one registered
// and not removed), or 0.
HSYNC liveEndSync(HSTREAM handle);
// The end sync registered last on `handle`, even when it has fired since
// (a one-time sync is removed when it fires), or 0.
HSYNC lastEndSync(HSTREAM handle);
// Inside a callback run by fireEnd/fireSlideEnd: the channel and sync that
// fired (0 outside callbacks, on this thread).
HSTREAM firingChannel();
HSYNC firingSync();
// Its sync type (BASS_SYNC_END, BASS_SYNC_SLIDE, HALYARD_SYNC_NEAR_END).
DWORD firingType();

}  // namespace halyard::fake
