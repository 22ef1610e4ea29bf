#include "core/replay_gain.h"

#include "audio_api/audio_library.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/trueaudiofile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace {

constexpr double kMaxGainDb = 64.0;
constexpr double kMaxPeak = 64.0;

std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// A number at the start of `text` (a leading '+' allowed), the rest after it.
std::optional<double> leadingNumber(std::string_view text, std::string_view* rest) {
    text = trimmed(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
    *rest = trimmed(std::string_view(end, static_cast<std::size_t>(text.data() + text.size() - end)));
    return value;
}

// One tag's text of a key, as read by each tag type.
using Lookup = std::optional<std::string> (*)(const void* tag, std::string_view key);

std::optional<std::string> id3v2Text(const void* tag, std::string_view key) {
    const auto* id3 = static_cast<const TagLib::ID3v2::Tag*>(tag);
    for (const TagLib::ID3v2::Frame* frame : id3->frameList("TXXX")) {
        const auto* text = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
        if (text == nullptr) continue;
        const TagLib::StringList fields = text->fieldList();  // the description, then the values
        if (fields.size() >= 2 && equalsIgnoringCase(fields[0].to8Bit(true), key)) return fields[1].to8Bit(true);
    }
    return std::nullopt;
}

std::optional<std::string> xiphText(const void* tag, std::string_view key) {
    const auto& fields = static_cast<const TagLib::Ogg::XiphComment*>(tag)->fieldListMap();
    const auto it = fields.find(TagLib::String(std::string(key)).upper());
    if (it == fields.end() || it->second.isEmpty()) return std::nullopt;
    return it->second.front().to8Bit(true);
}

std::optional<std::string> apeText(const void* tag, std::string_view key) {
    const auto& items = static_cast<const TagLib::APE::Tag*>(tag)->itemListMap();
    const auto it = items.find(TagLib::String(std::string(key)).upper());
    if (it == items.end() || it->second.type() != TagLib::APE::Item::Text || it->second.values().isEmpty())
        return std::nullopt;
    return it->second.values().front().to8Bit(true);
}

std::optional<std::string> mp4Text(const void* tag, std::string_view key) {
    constexpr std::string_view prefix = "----:com.apple.iTunes:";
    for (const auto& [name, item] : static_cast<const TagLib::MP4::Tag*>(tag)->itemMap()) {
        const std::string n = name.to8Bit(true);
        if (n.size() <= prefix.size() || n.compare(0, prefix.size(), prefix) != 0 ||
            !equalsIgnoringCase(std::string_view(n).substr(prefix.size()), key))
            continue;
        const TagLib::StringList values = item.toStringList();
        if (!values.isEmpty()) return values.front().to8Bit(true);
    }
    return std::nullopt;
}

// The four ReplayGain values of one tag; those it lacks stay missing.
void readTag(const void* tag, Lookup lookup, QMReplayGain& gain) {
    if (tag == nullptr) return;
    const auto fill = [&](std::optional<double>& value, std::string_view key, auto parse) {
        if (value) return;
        if (const auto text = lookup(tag, key)) value = parse(*text);
    };
    fill(gain.trackGain, "REPLAYGAIN_TRACK_GAIN", parseReplayGainText);
    fill(gain.trackPeak, "REPLAYGAIN_TRACK_PEAK", parseReplayGainPeak);
    fill(gain.albumGain, "REPLAYGAIN_ALBUM_GAIN", parseReplayGainText);
    fill(gain.albumPeak, "REPLAYGAIN_ALBUM_PEAK", parseReplayGainPeak);
}

}  // namespace

std::optional<double> parseReplayGainText(std::string_view text) {
    std::string_view rest;
    const auto value = leadingNumber(text, &rest);
    if (!value || !(rest.empty() || equalsIgnoringCase(rest, "dB")) || std::fabs(*value) > kMaxGainDb)
        return std::nullopt;
    return value;
}

std::optional<double> parseReplayGainPeak(std::string_view text) {
    std::string_view rest;
    const auto value = leadingNumber(text, &rest);
    if (!value || !rest.empty() || !(*value > 0.0) || *value > kMaxPeak) return std::nullopt;
    return value;
}

std::optional<double> parseR128Gain(std::string_view text) {
    text = trimmed(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < -32768 || value > 32767)
        return std::nullopt;
    // Q7.8 relative to -23 LUFS; ReplayGain's reference is 5 dB louder.
    return static_cast<double>(value) / 256.0 + 5.0;
}

QMReplayGain readReplayGain(const TagLib::File* file) {
    QMReplayGain gain;
    if (file == nullptr) return gain;
    if (const auto* opus = dynamic_cast<const TagLib::Ogg::Opus::File*>(file)) {
        // Opus has its own convention, and no peaks.
        if (const TagLib::Ogg::XiphComment* comment = opus->tag()) {
            if (const auto text = xiphText(comment, "R128_TRACK_GAIN")) gain.trackGain = parseR128Gain(*text);
            if (const auto text = xiphText(comment, "R128_ALBUM_GAIN")) gain.albumGain = parseR128Gain(*text);
        }
        return gain;
    }
    // TagLib's File classes are not const-correct: their tag accessors only read.
    auto* f = const_cast<TagLib::File*>(file);
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(f)) {
        readTag(mpeg->ID3v2Tag(false), id3v2Text, gain);
        readTag(mpeg->APETag(false), apeText, gain);
    } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(f)) {
        readTag(flac->xiphComment(false), xiphText, gain);
    } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(f)) {
        readTag(mp4->tag(), mp4Text, gain);
    } else if (auto* ape = dynamic_cast<TagLib::APE::File*>(f)) {
        readTag(ape->APETag(false), apeText, gain);
    } else if (auto* wavpack = dynamic_cast<TagLib::WavPack::File*>(f)) {
        readTag(wavpack->APETag(false), apeText, gain);
    } else if (auto* mpc = dynamic_cast<TagLib::MPC::File*>(f)) {
        readTag(mpc->APETag(false), apeText, gain);
    } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(f)) {
        if (wav->hasID3v2Tag()) readTag(wav->ID3v2Tag(), id3v2Text, gain);
    } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(f)) {
        if (aiff->hasID3v2Tag()) readTag(aiff->tag(), id3v2Text, gain);
    } else if (auto* tta = dynamic_cast<TagLib::TrueAudio::File*>(f)) {
        readTag(tta->ID3v2Tag(false), id3v2Text, gain);
    } else if (auto* comment = dynamic_cast<TagLib::Ogg::XiphComment*>(f->tag())) {
        // Ogg Vorbis, Ogg FLAC, Speex.
        readTag(comment, xiphText, gain);
    }
    return gain;
}

float replayGainFactor(const QMReplayGain& gain, QMReplayGainMode mode) {
    if (mode == QMReplayGainMode::Off) return 1.0f;
    std::optional<double> db;
    std::optional<double> peak;
    if (mode == QMReplayGainMode::Album && gain.albumGain) {
        db = gain.albumGain;
        peak = gain.albumPeak ? gain.albumPeak : gain.trackPeak;
    } else if (gain.trackGain) {
        db = gain.trackGain;
        peak = gain.trackPeak;
    } else {
        return 1.0f;  // no tags: a pre-gain of 0 dB
    }
    double factor = std::pow(10.0, *db / 20.0);
    if (peak && *peak * factor > 1.0) factor = 1.0 / *peak;
    return static_cast<float>(std::min(factor, static_cast<double>(HALYARD_REPLAYGAIN_MAX)));
}

std::optional<QMReplayGainMode> replayGainModeFromText(std::string_view text) {
    text = trimmed(text);
    if (equalsIgnoringCase(text, "off")) return QMReplayGainMode::Off;
    if (equalsIgnoringCase(text, "track")) return QMReplayGainMode::Track;
    if (equalsIgnoringCase(text, "album")) return QMReplayGainMode::Album;
    return std::nullopt;
}

const char* replayGainModeText(QMReplayGainMode mode) {
    switch (mode) {
    case QMReplayGainMode::Track: return "track";
    case QMReplayGainMode::Album: return "album";
    case QMReplayGainMode::Off: break;
    }
    return "off";
}
