// ReplayGain: the loudness corrections taggers store in a file (track and
// album gain in dB, relative to ReplayGain's reference level, and the
// tracks' sample peaks), read from the file's tags, and the linear factor the
// player gives a stream for a mode.
//
// Where they are read: ID3v2 TXXX frames (MP3, WAV, AIFF, TrueAudio) and an
// MP3's APE tag, Vorbis comments (FLAC, Ogg Vorbis, Ogg FLAC, Speex), APE
// tags (Monkey's Audio, WavPack, Musepack) and MP4 freeform atoms
// (----:com.apple.iTunes:replaygain_*), each as REPLAYGAIN_TRACK_GAIN,
// REPLAYGAIN_TRACK_PEAK, REPLAYGAIN_ALBUM_GAIN and REPLAYGAIN_ALBUM_PEAK in
// any case; Opus files carry R128_TRACK_GAIN and R128_ALBUM_GAIN instead:
// Q7.8 fixed point dB relative to -23 LUFS, which is 5 dB below ReplayGain's
// reference, so 5 dB are added, and no peak.
//
// Plain functions; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace TagLib {
class File;
}

struct QMReplayGain {
    std::optional<double> trackGain;  // dB
    std::optional<double> trackPeak;  // linear, 1.0 is full scale
    std::optional<double> albumGain;  // dB
    std::optional<double> albumPeak;  // linear
};

enum class QMReplayGainMode { Off, Track, Album };

// The gains and peaks of an open file; empty for a file without them (or
// nullptr). A value that does not parse, or lies outside the bounds below,
// counts as missing.
QMReplayGain readReplayGain(const TagLib::File* file);

// "-6.50 dB", "+3.2dB", "0.5": a gain in dB, within +-64 dB.
std::optional<double> parseReplayGainText(std::string_view text);
// "0.988525": a peak, above 0 and at most 64 (a float file may exceed 1).
std::optional<double> parseReplayGainPeak(std::string_view text);
// "-1280": an R128 gain (Q7.8, relative to -23 LUFS) as a ReplayGain gain
// in dB (-1280 is -5 dB, which is 0 dB at ReplayGain's reference).
std::optional<double> parseR128Gain(std::string_view text);

// The linear factor for `mode`: 1 when off or when the file has no gain for
// the mode (a pre-gain of 0 dB); album mode takes the track's gain when the
// file has no album gain. Limited so that the peak (the album's, else the
// track's, for an album gain) times the factor is at most 1.0; without a
// peak the gain is not limited. At most HALYARD_REPLAYGAIN_MAX.
float replayGainFactor(const QMReplayGain& gain, QMReplayGainMode mode);

// The settings file's texts of the modes: "off", "track", "album" (any
// case when read); nullopt for another text.
std::optional<QMReplayGainMode> replayGainModeFromText(std::string_view text);
const char* replayGainModeText(QMReplayGainMode mode);
