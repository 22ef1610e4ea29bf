// Tags that nest too deep for TagLib: the files of the two crashes (200,000
// nested MP4 atoms, 100,000 nested ID3v2 chapters) added, listed in a
// playlist and started; each layout TagLib reads, at the limit and one past
// it, in each place TagLib looks for a tag; and the scan's depths and places
// against what TagLib itself builds of the same files.
#include <gtest/gtest.h>
#include <taglib/aifffile.h>
#include <taglib/mpegfile.h>
#include <taglib/wavfile.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "artwork/extract_cover_art.h"
#include "core/QMFileStream.h"
#include "player/QMPlayer.h"
#include "core/QMPlaylistEntry.h"
#include "core/tag_nesting.h"
#include "storage/QMPlaylistFileM3U.h"
#include "storage/QMPlaylistFileQM3.h"
#include "tests/support/FakeAudioLibrary.h"
#include "tests/support/fixtures.h"
#include "tests/support/hostile_media.h"
#include "tests/support/log_recorder.h"
#include "tests/support/taglib_depth.h"

namespace {

using namespace halyard::test;
using halyard::tags::kMaxTagNesting;

struct CaseName {
    template <class T>
    std::string operator()(const ::testing::TestParamInfo<T>& p) const {
        return p.param.name;
    }
};

std::string stemOf(const std::string& path) {
    return std::filesystem::path(path).stem().string();
}

const std::string& mp3Audio() {
    static const std::string audio = [] {
        const std::string path = scratchPath("nesting_audio.mp3");
        EXPECT_TRUE(makeTone(path, 1.5));
        return withoutId3v2(readFile(path));
    }();
    return audio;
}

void expectNameOnly(const QMPlaylistEntry& entry, const std::string& path) {
    EXPECT_EQ(entry.title, stemOf(path)) << path;
    EXPECT_TRUE(entry.artist.empty()) << path;
    EXPECT_TRUE(entry.album.empty()) << path;
    EXPECT_TRUE(entry.infoLine.empty()) << path;
    EXPECT_EQ(entry.length, 0.0) << path;
}

// The two reproductions, at their full size: adding them, opening a playlist
// that lists them and starting them (cover art) crashed the process.
TEST(HostileNesting, TheCrashingFilesGiveTheirNameAndNothingElseWhereverTheyAreRead) {
    const std::string folder = scratchPath("hostile");
    std::filesystem::create_directories(folder);
    const std::string m4a = folder + "/deep atoms.m4a";
    const std::string mp3 = folder + "/deep chapters.mp3";
    ASSERT_TRUE(writeFile(m4a, nestedAtomsM4a(200000)));
    ASSERT_TRUE(writeFile(mp3, deepChapterTag(100000, "Deep") + mp3Audio()));
    // The same bytes under the other's extension: TagLib tries the content
    // when the extension's reader finds the file invalid.
    const std::string m4aAsMp3 = folder + "/atoms named mp3.mp3";
    const std::string mp3AsFlac = folder + "/chapters named flac.flac";
    ASSERT_TRUE(writeFile(m4aAsMp3, readFile(m4a)));
    ASSERT_TRUE(writeFile(mp3AsFlac, readFile(mp3)));
    const std::vector<std::string> files = {m4a, mp3, m4aAsMp3, mp3AsFlac};

    for (const std::string& path : files) {
        QMPlaylistEntry added(path);
        expectNameOnly(added, path);
        extractCoverArt(added);
        EXPECT_EQ(added.coverArtSize, 0) << path;
        EXPECT_EQ(added.coverArt, nullptr) << path;
    }

    std::string qm3 = R"({"name":"Hostile","entries":[)";
    std::string m3u = "#EXTM3U\n";
    for (const std::string& path : files) {
        const std::string name = std::filesystem::path(path).filename().string();
        qm3 += (qm3.back() == '[' ? "" : ",") + std::string(R"({"source":")") + name + R"("})";
        m3u += name + "\n";
    }
    qm3 += "]}";
    ASSERT_TRUE(writeFile(folder + "/hostile.qm3", qm3));
    ASSERT_TRUE(writeFile(folder + "/hostile.m3u", m3u));
    for (const auto& loaded : {QMPlaylistFileQM3().load(folder + "/hostile.qm3"),
                               QMPlaylistFileM3U().load(folder + "/hostile.m3u")}) {
        ASSERT_EQ(loaded->count(), static_cast<std::int64_t>(files.size()));
        for (std::size_t i = 0; i < files.size(); ++i) {
            expectNameOnly(loaded->entryAt(static_cast<std::int64_t>(i)), files[i]);
        }
    }

    // Starting each: the player extracts the cover art of what it starts.
    halyard::fake::reset();
    QMPlayer player([](std::function<void()>) {});
    for (const std::string& path : files) player.playlist->addEntry(path);
    for (std::size_t i = 0; i < files.size(); ++i) {
        player.playlist->select(static_cast<std::int64_t>(i));
        player.playCurrent();
        EXPECT_TRUE(player.takeSongChanged());
        EXPECT_EQ(player.playlist->entryAt(static_cast<std::int64_t>(i)).coverArtSize, 0) << files[i];
    }
}

struct ChapterCase {
    const char* name;
    Id3Layout layout;
};

class ChapterNesting : public ::testing::TestWithParam<ChapterCase> {};

// Up to the limit TagLib reads the tag, and builds exactly as deep as the
// scan measured; one level more and the file gives its name only.
TEST_P(ChapterNesting, IsReadUpToTheLimitAndRefusedPastIt) {
    const ChapterCase& c = GetParam();
    for (int depth : {2, kMaxTagNesting, kMaxTagNesting + 1}) {
        const std::string path =
            scratchPath(std::string("chapters_") + c.name + "_" + std::to_string(depth) + ".mp3");
        ASSERT_TRUE(writeFile(path, nestedChapterTag(depth, c.layout, "Top Title") + mp3Audio()));
        QMFileStream stream(path);
        const halyard::tags::TagNesting scan = halyard::tags::scanId3v2Tag(stream, 0);
        LogRecorder log(halyard::log::Level::Warning);
        QMPlaylistEntry entry(path);
        // A refused file is warned of, by name.
        EXPECT_EQ(log.count(halyard::log::Level::Warning, halyard::log::Category::Core, path + ": tags nested too deep"),
                  depth <= kMaxTagNesting ? 0 : 1)
            << log.text();
        if (depth <= kMaxTagNesting) {
            EXPECT_TRUE(scan.withinBounds) << depth;
            EXPECT_EQ(scan.depth, depth);
            EXPECT_EQ(tagLibChapterDepth(path, 0), depth);
            EXPECT_EQ(entry.title, "Top Title") << depth;
            EXPECT_EQ(entry.length, 1.0) << depth;
        } else {
            EXPECT_FALSE(scan.withinBounds);
            expectNameOnly(entry, path);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ChapterNesting,
                         ::testing::Values(ChapterCase{"v24", {4, false, false, false, false}},
                                           ChapterCase{"v23", {3, false, false, false, false}},
                                           ChapterCase{"v24_toc", {4, true, false, false, false}},
                                           ChapterCase{"v23_toc", {3, true, false, false, false}},
                                           ChapterCase{"v24_compressed", {4, false, true, false, false}},
                                           ChapterCase{"v23_compressed", {3, false, true, false, false}},
                                           ChapterCase{"v24_frame_unsync", {4, false, false, true, false}},
                                           ChapterCase{"v24_tag_unsync", {4, false, false, false, true}},
                                           ChapterCase{"v23_tag_unsync", {3, false, false, false, true}},
                                           ChapterCase{"v24_toc_compressed_unsync",
                                                       {4, true, true, true, false}}),
                         CaseName{});

// Little-endian sizes for a WAV chunk, big-endian for AIFF.
std::string chunk(const std::string& name, const std::string& data, bool bigEndian) {
    const auto n = static_cast<std::uint32_t>(data.size());
    std::string size(4, '\0');
    for (int i = 0; i < 4; ++i)
        size[static_cast<std::size_t>(bigEndian ? 3 - i : i)] = static_cast<char>(n >> (8 * i));
    return name + size + data + (n % 2 ? std::string(1, '\0') : std::string());
}

std::string withChunk(const std::string& path, const std::string& name, const std::string& data,
                      bool bigEndian) {
    std::string bytes = readFile(path) + chunk(name, data, bigEndian);
    const auto total = static_cast<std::uint32_t>(bytes.size() - 8);
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<std::size_t>(4 + (bigEndian ? 3 - i : i))] = static_cast<char>(total >> (8 * i));
    }
    return bytes;
}

struct PlaceCase {
    const char* name;
    const char* extension;
    // The file's bytes with `tag` where TagLib's reader of the type looks.
    std::function<std::string(const std::string& tag)> build;
};

class ChapterPlace : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(ChapterPlace, IsFoundWhereverTagLibFindsTheTag) {
    const PlaceCase& c = GetParam();
    for (int depth : {2, kMaxTagNesting + 1}) {
        const std::string path =
            scratchPath(std::string("place_") + c.name + "_" + std::to_string(depth) + "." + c.extension);
        ASSERT_TRUE(writeFile(path, c.build(nestedChapterTag(depth, Id3Layout{}, "Top Title"))));
        QMPlaylistEntry entry(path);
        if (depth <= kMaxTagNesting) {
            EXPECT_EQ(entry.title, "Top Title");
            EXPECT_GT(entry.length, 0.0);
        } else {
            expectNameOnly(entry, path);
        }
    }
}

std::string toneBytes(const std::string& name) {
    const std::string path = scratchPath(name);
    EXPECT_TRUE(makeTone(path, 1.5));
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    Places, ChapterPlace,
    ::testing::Values(
        PlaceCase{"mp3_start", "mp3", [](const std::string& tag) { return tag + mp3Audio(); }},
        // Bytes that are no MPEG frame before the tag: TagLib looks on.
        PlaceCase{"mp3_after_junk", "mp3",
                  [](const std::string& tag) { return std::string(700, 'x') + tag + mp3Audio(); }},
        PlaceCase{"flac_start", "flac",
                  [](const std::string& tag) { return tag + readFile(toneBytes("place.flac")); }},
        PlaceCase{
            "wav_chunk", "wav",
            [](const std::string& tag) { return withChunk(toneBytes("place.wav"), "id3 ", tag, false); }},
        PlaceCase{
            "aiff_chunk", "aiff",
            [](const std::string& tag) { return withChunk(toneBytes("place.aiff"), "ID3 ", tag, true); }},
        // An MP3 named .ogg: TagLib's Vorbis reader finds it invalid, and
        // the content names the MPEG reader.
        PlaceCase{"mp3_named_ogg", "ogg", [](const std::string& tag) { return tag + mp3Audio(); }}),
    CaseName{});

struct AtomCase {
    const char* name;
    AtomNesting layout;
};

class AtomNestingTest : public ::testing::TestWithParam<AtomCase> {};

// A chain of containers at the top level of a real M4A: within the limit
// TagLib reads the file's own tags and builds the depth the scan measured.
TEST_P(AtomNestingTest, IsReadUpToTheLimitAndRefusedPastIt) {
    const AtomCase& c = GetParam();
    static const std::string base = [] {
        const std::string path = scratchPath("atoms_base.m4a");
        EXPECT_TRUE(makeTone(path, 1.5));
        EXPECT_TRUE(tagFile(path, "Top Title", "Artist", "Album"));
        return readFile(path);
    }();
    static const int baseDepth = [] {
        const std::string path = scratchPath("atoms_base_copy.m4a");
        EXPECT_TRUE(writeFile(path, base));
        return tagLibAtomDepth(path);
    }();
    // The chain's innermost atom lies one level below its last container.
    for (int containers : {3, kMaxTagNesting - 1, kMaxTagNesting}) {
        const std::string path =
            scratchPath(std::string("atoms_") + c.name + "_" + std::to_string(containers) + ".m4a");
        ASSERT_TRUE(writeFile(path, base + nestedAtomChain(containers, c.layout)));
        QMFileStream stream(path);
        const halyard::tags::TagNesting scan = halyard::tags::scanMp4Atoms(stream);
        QMPlaylistEntry entry(path);
        if (containers + 1 <= kMaxTagNesting) {
            EXPECT_TRUE(scan.withinBounds);
            EXPECT_EQ(scan.depth, std::max(baseDepth, containers + 1));
            EXPECT_EQ(tagLibAtomDepth(path), scan.depth);
            EXPECT_EQ(entry.title, "Top Title");
            EXPECT_EQ(entry.infoLine, "Artist - Album");
        } else {
            EXPECT_FALSE(scan.withinBounds);
            expectNameOnly(entry, path);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, AtomNestingTest,
                         ::testing::Values(AtomCase{"moov_udta", AtomNesting::moovUdta},
                                           AtomCase{"meta_full", AtomNesting::metaFull},
                                           AtomCase{"meta_bare", AtomNesting::metaBare},
                                           AtomCase{"stsd", AtomNesting::stsd},
                                           AtomCase{"wide_size", AtomNesting::wideSize}),
                         CaseName{});

// A 64-bit atom size that reaches past the largest file a file system holds
// (16 TiB on ext4), before atoms that would nest below it: the scan and
// TagLib both move past the end and read nothing more.
TEST(TagNestingScan, AnAtomReachingPastAnyFileEndsTheAtoms) {
    std::string bytes("\0\0\0\1moo\0\x11" "data\0\0\0", 16);
    bytes += nestedAtomChain(4, AtomNesting::wideSize);
    const std::string path = scratchPath("atoms_past_any_file.m4a");
    ASSERT_TRUE(writeFile(path, bytes));
    QMFileStream stream(path);
    const halyard::tags::TagNesting scan = halyard::tags::scanMp4Atoms(stream);
    EXPECT_TRUE(scan.withinBounds);
    EXPECT_EQ(scan.depth, 1);
    EXPECT_EQ(tagLibAtomDepth(path), 1);
}

// On TagLib's own test files, real and broken, the scans see what TagLib
// builds: the same atom depth, the same chapter depth, an ID3v2 tag in the
// same places.
TEST(TagNestingScan, AgreesWithTagLibOnItsCorpus) {
    int mp4Files = 0;
    int id3Files = 0;
    for (const auto& item : std::filesystem::directory_iterator(corpusPath("taglib"))) {
        const std::string path = item.path().string();
        QMFileStream stream(path);
        ASSERT_TRUE(stream.isOpen()) << path;

        const halyard::tags::TagNesting atoms = halyard::tags::scanMp4Atoms(stream);
        ASSERT_TRUE(atoms.withinBounds) << path;
        EXPECT_EQ(atoms.depth, tagLibAtomDepth(path)) << path;
        if (atoms.depth > 3) ++mp4Files;

        const std::int64_t mpegTag = halyard::tags::findMpegId3v2(stream);
        EXPECT_EQ(mpegTag >= 0, TagLib::MPEG::File(path.c_str()).hasID3v2Tag()) << path;
        const std::int64_t wavTag = halyard::tags::findRiffId3Chunk(stream, false);
        EXPECT_EQ(wavTag >= 0, TagLib::RIFF::WAV::File(path.c_str()).hasID3v2Tag()) << path;
        const std::int64_t aiffTag = halyard::tags::findRiffId3Chunk(stream, true);
        EXPECT_EQ(aiffTag >= 0, TagLib::RIFF::AIFF::File(path.c_str()).hasID3v2Tag()) << path;
        for (std::int64_t offset : {mpegTag, wavTag, aiffTag}) {
            if (offset < 0) continue;
            const halyard::tags::TagNesting chapters = halyard::tags::scanId3v2Tag(stream, offset);
            ASSERT_TRUE(chapters.withinBounds) << path;
            EXPECT_EQ(chapters.depth, tagLibChapterDepth(path, static_cast<long>(offset))) << path;
            ++id3Files;
        }
    }
    EXPECT_GT(mp4Files, 5);
    EXPECT_GT(id3Files, 10);
}

}  // namespace
