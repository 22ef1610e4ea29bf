// Tag reading of playlist entries: texts and length from real tagged files
// of each format, titles from file names, fill mode, and bad input.
#include "core/QMPlaylistEntry.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fixtures.h"

namespace {

using namespace halyard::test;

struct NameCase {
    const char* source;
    const char* title;
};

class EntryTitleFromName : public ::testing::TestWithParam<NameCase> {};

TEST_P(EntryTitleFromName, ComesFromTheLastPathComponentWithoutItsExtension) {
    QMPlaylistEntry entry(GetParam().source);
    EXPECT_EQ(entry.title, GetParam().title);
    EXPECT_EQ(entry.source, GetParam().source);  // the bytes as given
    EXPECT_TRUE(entry.infoLine.empty());
    EXPECT_TRUE(entry.artist.empty());
    EXPECT_TRUE(entry.album.empty());
    EXPECT_EQ(entry.length, 0.0);
    EXPECT_FALSE(entry.active);
    EXPECT_EQ(entry.coverArtSize, 0);
    EXPECT_EQ(entry.coverArt, nullptr);
    EXPECT_EQ(entry.separator, "/");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EntryTitleFromName,
    ::testing::Values(NameCase{"/music/Band/01 Intro.live.mp3", "01 Intro.live"},
                      NameCase{"/music/Band/no extension", "no extension"},
                      NameCase{"/music/Band/.hidden", ""},
                      NameCase{"/music/v1.2/track", "track"},  // a dot in a folder only
                      NameCase{"bare.flac", "bare"}, NameCase{"bare", "bare"},
                      NameCase{"http://127.0.0.1:9/live", "live"}, NameCase{"http://127.0.0.1:9/", ""},
                      NameCase{"HTTPS://127.0.0.1:9/radio/stream.ogg", "stream"},
                      NameCase{"/music/Sigur R\xc3\xb3s/Hopp\xc3\xadpolla.flac", "Hopp\xc3\xadpolla"}));

TEST(QMPlaylistEntry, DefaultConstructionHasOnlyTheInitialValues) {
    QMPlaylistEntry entry;
    EXPECT_TRUE(entry.source.empty());
    EXPECT_TRUE(entry.title.empty());
    EXPECT_EQ(entry.length, 0.0);
    EXPECT_FALSE(entry.active);
    EXPECT_EQ(entry.separator, "/");
}

struct FormatCase {
    const char* extension;
    int rate;
};

class EntryTags : public ::testing::TestWithParam<FormatCase> {};

// Each format's own tag, written by TagLib, read back as UTF-8.
TEST_P(EntryTags, ReadsTitleArtistAlbumAndWholeSecondsAsUtf8) {
    const std::string path =
        scratchPath(std::string("tags_") + GetParam().extension + "." + GetParam().extension);
    ASSERT_TRUE(makeTone(path, 2.3, 440.0, GetParam().rate));
    ASSERT_TRUE(tagFile(path, "Hopp\xc3\xadpolla", "Sigur R\xc3\xb3s", "Takk..."));
    QMPlaylistEntry entry(path);
    EXPECT_EQ(entry.title, "Hopp\xc3\xadpolla");
    EXPECT_EQ(entry.artist, "Sigur R\xc3\xb3s");
    EXPECT_EQ(entry.album, "Takk...");
    EXPECT_EQ(entry.infoLine, "Sigur R\xc3\xb3s - Takk...");
    EXPECT_EQ(entry.length, 2.0);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, EntryTags,
    ::testing::Values(FormatCase{"mp3", 44100}, FormatCase{"mp2", 44100}, FormatCase{"m4a", 44100},
                      FormatCase{"ogg", 44100}, FormatCase{"opus", 48000}, FormatCase{"flac", 44100},
                      FormatCase{"wv", 44100}, FormatCase{"wav", 44100}, FormatCase{"aiff", 44100}),
    [](const ::testing::TestParamInfo<FormatCase>& p) { return std::string(p.param.extension); });

struct NumberCase {
    const char* extension;
    std::vector<std::string> codec;  // ffmpeg's codec arguments, the numbers its muxer writes
    std::int32_t disc, track;
};

class EntryNumbers : public ::testing::TestWithParam<NumberCase> {};

// Disc and track numbers as each format keeps them ("2/3" in ID3v2's TPOS
// and TRCK, MP4's disk and trkn, Vorbis comments), read again on every
// readTags since a playlist file does not keep them.
TEST_P(EntryNumbers, AreReadFromTheTagsOnEveryRead) {
    const NumberCase& c = GetParam();
    const std::string path = scratchPath(std::string("numbers_") + c.extension + "." + c.extension);
    std::vector<std::string> args = c.codec;
    if (c.disc > 0) args.insert(args.end(), {"-metadata", "disc=" + std::to_string(c.disc) + "/3"});
    if (c.track > 0) args.insert(args.end(), {"-metadata", "track=" + std::to_string(c.track) + "/12"});
    ASSERT_TRUE(makeTone(path, 0.3, 440.0, 48000, 2, args));
    QMPlaylistEntry entry(path);
    EXPECT_EQ(entry.discNumber, c.disc);
    EXPECT_EQ(entry.trackNumber, c.track);
    // A playlist reader's entry (fill mode) takes them too; stale ones go.
    QMPlaylistEntry loaded;
    loaded.source = path;
    loaded.title = "Kept";
    loaded.discNumber = 9;
    loaded.trackNumber = 99;
    loaded.readTags(true);
    EXPECT_EQ(loaded.title, "Kept");
    EXPECT_EQ(loaded.discNumber, c.disc);
    EXPECT_EQ(loaded.trackNumber, c.track);
}

INSTANTIATE_TEST_SUITE_P(Formats, EntryNumbers,
                         ::testing::Values(NumberCase{"mp3", {"-c:a", "libmp3lame"}, 2, 7},
                                           NumberCase{"m4a", {"-c:a", "aac"}, 1, 11},
                                           NumberCase{"flac", {"-c:a", "flac"}, 3, 1},
                                           NumberCase{"ogg", {"-c:a", "libvorbis"}, 2, 4},
                                           NumberCase{"opus", {"-c:a", "libopus"}, 0, 5},
                                           NumberCase{"wv", {"-c:a", "wavpack"}, 0, 0}),
                         [](const ::testing::TestParamInfo<NumberCase>& p) {
                             return std::string(p.param.extension);
                         });

TEST(QMPlaylistEntry, NumbersOfAnUnreadableSourceOrAnAddressAreUnknown) {
    for (const char* source : {"/nonexistent/a.flac", "http://127.0.0.1:9/live"}) {
        QMPlaylistEntry entry;
        entry.source = source;
        entry.discNumber = 4;
        entry.trackNumber = 8;
        entry.readTags(false);
        EXPECT_EQ(entry.discNumber, 0) << source;
        EXPECT_EQ(entry.trackNumber, 0) << source;
    }
}

TEST(QMPlaylistEntry, ReadsTheApeTagOfAMonkeysAudioFile) {
    const std::string path = scratchPath("tagged.ape");
    ASSERT_TRUE(writeFile(path, readFile(corpusPath("taglib/mac-399.ape"))));
    ASSERT_TRUE(tagFile(path, "Title", "Artist", "Album"));
    QMPlaylistEntry entry(path);
    EXPECT_EQ(entry.title, "Title");
    EXPECT_EQ(entry.infoLine, "Artist - Album");
    EXPECT_GT(entry.length, 0.0);
}

// Texts TagLib's FileRef gives nothing for, as ffmpeg writes them: a WAV
// file's RIFF INFO list, an AIFF file's text chunks.
struct ContainerCase {
    const char* name;
    std::vector<std::string> ffmpegArgs;
    const char* title;
    const char* artist;
    const char* album;
    const char* infoLine;
};

class EntryContainerTexts : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(EntryContainerTexts, AreReadWithFfmpegWhenTagLibGivesNone) {
    const ContainerCase& c = GetParam();
    const std::string path = scratchPath(std::string("container_") + c.name);
    ASSERT_TRUE(makeTone(path, 1.2, 440.0, 44100, 2, c.ffmpegArgs));
    QMPlaylistEntry entry(path);
    EXPECT_EQ(entry.title, c.title);
    EXPECT_EQ(entry.artist, c.artist);
    EXPECT_EQ(entry.album, c.album);
    EXPECT_EQ(entry.infoLine, c.infoLine);
    EXPECT_EQ(entry.length, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, EntryContainerTexts,
    ::testing::Values(
        ContainerCase{"info.wav",
                      {"-c:a", "pcm_s16le", "-metadata", "title=Hopp\xc3\xadpolla", "-metadata",
                       "artist=Sigur R\xc3\xb3s", "-metadata", "album=Takk..."},
                      "Hopp\xc3\xadpolla",
                      "Sigur R\xc3\xb3s",
                      "Takk...",
                      "Sigur R\xc3\xb3s - Takk..."},
        ContainerCase{
            "info_title_only.wav", {"-c:a", "pcm_s16le", "-metadata", "title=Only"}, "Only", "", "", ""},
        // AIFF keeps a title ("NAME") and an author ("AUTH"), no album.
        ContainerCase{"chunks.aiff",
                      {"-c:a", "pcm_s16be", "-f", "aiff", "-metadata", "title=Aiff Title", "-metadata",
                       "author=Aiff Author"},
                      "Aiff Title",
                      "Aiff Author",
                      "",
                      "Aiff Author"}),
    [](const ::testing::TestParamInfo<ContainerCase>& p) {
        std::string n = p.param.name;
        for (char& ch : n) {
            if (ch == '.') ch = '_';
        }
        return n;
    });

std::string le32(std::uint32_t v) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    return b;
}

std::string be32(std::uint32_t v) {
    std::string b = le32(v);
    return std::string(b.rbegin(), b.rend());
}

// A RIFF INFO list appended to a WAV file (and the RIFF size mended).
std::string withInfoList(const std::string& wav,
                         const std::vector<std::pair<std::string, std::string>>& items) {
    std::string list = "INFO";
    for (const auto& [id, text] : items) {
        const std::string value = text + '\0';
        list += id + le32(static_cast<std::uint32_t>(value.size())) + value +
                (value.size() % 2 ? std::string(1, '\0') : std::string());
    }
    std::string bytes = wav + "LIST" + le32(static_cast<std::uint32_t>(list.size())) + list;
    bytes.replace(4, 4, le32(static_cast<std::uint32_t>(bytes.size() - 8)));
    return bytes;
}

TEST(QMPlaylistEntry, ContainerTextsThatAreNotUtf8AreReadAsLatin1) {
    const std::string plain = scratchPath("plain_for_info.wav");
    ASSERT_TRUE(makeTone(plain, 1.2));
    const std::string path = scratchPath("latin1_info.wav");
    ASSERT_TRUE(
        writeFile(path, withInfoList(readFile(plain), {{"INAM", "Caf\xe9 au lait"}, {"IART", "Bj\xf6rk"}})));
    QMPlaylistEntry entry(path);
    EXPECT_EQ(entry.title, "Caf\xc3\xa9 au lait");
    EXPECT_EQ(entry.artist, "Bj\xc3\xb6rk");
    EXPECT_EQ(entry.infoLine, "Bj\xc3\xb6rk");
}

// A WAV file of 8 kHz 8-bit mono PCM from its chunks after "fmt ".
std::string wavOf(const std::string& chunks) {
    const std::string fmt = "fmt " + le32(16) + std::string("\x01\x00\x01\x00", 4) + le32(8000) + le32(8000) +
                            std::string("\x01\x00\x08\x00", 4);
    const std::string body = "WAVE" + fmt + chunks;
    return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

struct ClaimCase {
    const char* name;
    std::string bytes;
    const char* title;  // nullptr: from the file name
};

// Chunks that claim more than the file holds: FFmpeg would make room for
// what they claim (and zero it, for RIFF INFO), so such a file's container
// texts are not read; the memory of reading it stays small. Only the audio
// data may run past the end, as in a file still being written.
TEST(QMPlaylistEntry, ContainerChunksThatClaimMoreThanTheFileAreNotRead) {
    const std::string samples(4000, '\x80');
    const std::string gigabyte = "INFO" + std::string("INAM") + le32((1u << 30) - 12) + "Claimed" + '\0';
    const std::string title = "INFO" + std::string("INAM") + le32(8) + "Written" + '\0';
    const ClaimCase cases[] = {
        {"list_claims_a_gigabyte.wav",
         wavOf("data" + le32(4000) + samples + "LIST" + le32(1u << 30) + gigabyte), nullptr},
        {"item_past_its_list.wav",
         wavOf("LIST" + le32(20) + "INFO" + "INAM" + le32(400) + "Past" + std::string(8, '\0') + "data" +
               le32(4000) + samples),
         nullptr},
        {"name_claims_a_gigabyte.aiff",
         "FORM" + be32(4 + 8 + (1u << 30)) + "AIFF" + "NAME" + be32(1u << 30) + "Claimed", nullptr},
        {"data_past_its_end.wav",
         wavOf("LIST" + le32(static_cast<std::uint32_t>(title.size())) + title + "data" + le32(0xffffffffu) +
               samples),
         "Written"},
    };
    for (const ClaimCase& c : cases) {
        const std::string path = scratchPath(c.name);
        ASSERT_TRUE(writeFile(path, c.bytes));
        // Read in a child, whose peak memory is its own.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const QMPlaylistEntry entry(path);
            const std::string expected = c.title ? c.title : std::filesystem::path(path).stem().string();
            _exit(entry.title == expected ? 0 : 1);
        }
        int status = 0;
        rusage usage{};
        ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": not the expected title";
        EXPECT_LT(usage.ru_maxrss, 256 * 1024) << c.name << ": peak memory in KiB";
    }
}

// TagLib's tag, when it gives any text, is the one read; in fill mode the
// container's texts fill only what the playlist left empty.
TEST(QMPlaylistEntry, ContainerTextsGiveWayToTagLibsTagAndToThePlaylist) {
    const std::string both = scratchPath("info_and_id3.wav");
    ASSERT_TRUE(
        makeTone(both, 1.2, 440.0, 44100, 2,
                 {"-c:a", "pcm_s16le", "-metadata", "title=Info Title", "-metadata", "album=Info Album"}));
    ASSERT_TRUE(tagFile(both, "Id3 Title", "Id3 Artist", ""));
    QMPlaylistEntry tagged(both);
    EXPECT_EQ(tagged.title, "Id3 Title");
    EXPECT_EQ(tagged.artist, "Id3 Artist");
    EXPECT_EQ(tagged.album, "");

    const std::string info = scratchPath("info_fill.wav");
    ASSERT_TRUE(
        makeTone(info, 1.2, 440.0, 44100, 2,
                 {"-c:a", "pcm_s16le", "-metadata", "title=Info Title", "-metadata", "artist=Info Artist"}));
    QMPlaylistEntry filled;
    filled.source = info;
    filled.title = "Playlist Title";
    filled.readTags(true);
    EXPECT_EQ(filled.title, "Playlist Title");
    EXPECT_EQ(filled.artist, "Info Artist");
    EXPECT_EQ(filled.infoLine, "Info Artist");
    EXPECT_EQ(filled.length, 1.0);
}

struct InfoCase {
    const char* artist;
    const char* album;
    const char* infoLine;
};

class EntryInfoLine : public ::testing::TestWithParam<InfoCase> {};

TEST_P(EntryInfoLine, JoinsArtistAndAlbumOrShowsTheArtistAlone) {
    static const std::string path = [] {
        const std::string p = scratchPath("info.mp3");
        makeTone(p, 0.5);
        return p;
    }();
    ASSERT_TRUE(tagFile(path, "T", GetParam().artist, GetParam().album));
    QMPlaylistEntry entry(path);
    EXPECT_EQ(entry.infoLine, GetParam().infoLine);
    EXPECT_EQ(entry.artist, GetParam().artist);
    EXPECT_EQ(entry.album, GetParam().album);
}

INSTANTIATE_TEST_SUITE_P(Cases, EntryInfoLine,
                         ::testing::Values(InfoCase{"A", "", "A"}, InfoCase{"", "B", " - B"},
                                           InfoCase{"A", "B", "A - B"}, InfoCase{"", "", ""}));

class EntryFillMode : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        path_ = scratchPath("fill.flac");
        ASSERT_TRUE(makeTone(path_, 3.2));
        ASSERT_TRUE(tagFile(path_, "Tag Title", "Tag Artist", "Tag Album"));
    }
    static std::string path_;
};
std::string EntryFillMode::path_;

TEST_F(EntryFillMode, KeepsWhatTheReaderSetAndTakesTheRestFromTheTags) {
    QMPlaylistEntry entry;
    entry.source = path_;
    entry.title = "Playlist Title";
    entry.artist = "Playlist Artist";
    entry.readTags(true);
    EXPECT_EQ(entry.title, "Playlist Title");
    EXPECT_EQ(entry.artist, "Playlist Artist");
    EXPECT_EQ(entry.album, "Tag Album");
    EXPECT_EQ(entry.infoLine, "Tag Artist - Tag Album");  // its own field, from the tags
    EXPECT_EQ(entry.length, 3.0);
}

TEST_F(EntryFillMode, KeepsAGivenLengthAndInfoLine) {
    QMPlaylistEntry entry;
    entry.source = path_;
    entry.length = 215.5;
    entry.infoLine = "From the playlist";
    entry.readTags(true);
    EXPECT_EQ(entry.length, 215.5);
    EXPECT_EQ(entry.infoLine, "From the playlist");
    EXPECT_EQ(entry.title, "Tag Title");
}

TEST_F(EntryFillMode, FullModeReplacesEveryField) {
    QMPlaylistEntry entry;
    entry.source = path_;
    entry.title = "Old";
    entry.infoLine = "Old";
    entry.artist = "Old";
    entry.album = "Old";
    entry.length = 99.0;
    entry.readTags(false);
    EXPECT_EQ(entry.title, "Tag Title");
    EXPECT_EQ(entry.infoLine, "Tag Artist - Tag Album");
    EXPECT_EQ(entry.artist, "Tag Artist");
    EXPECT_EQ(entry.album, "Tag Album");
    EXPECT_EQ(entry.length, 3.0);
}

TEST(QMPlaylistEntry, FillModeOnAnUnreadableSourceTakesTheTitleFromTheName) {
    QMPlaylistEntry entry;
    entry.source = "/nonexistent/folder/Song.Name.ogg";
    entry.length = 12.0;
    entry.readTags(true);
    EXPECT_EQ(entry.title, "Song.Name");
    EXPECT_EQ(entry.length, 12.0);
}

TEST(QMPlaylistEntry, AFolderNamedHttpHoldsAFileWhoseTagsAreRead) {
    const std::string folder = scratchPath("http stuff");
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/song.mp3";
    ASSERT_TRUE(makeTone(path, 1.2));
    ASSERT_TRUE(tagFile(path, "Local", "Artist", ""));
    QMPlaylistEntry entry(path);
    EXPECT_EQ(entry.title, "Local");
    EXPECT_EQ(entry.length, 1.0);
}

// Sources that are no audio file end with the file-name title and nothing
// else, without hanging (a FIFO with no writer would block an open).
TEST(QMPlaylistEntry, BadInputYieldsTheTitleFromTheNameOnly) {
    const std::string dir = scratchPath("a folder.mp3");
    std::filesystem::create_directories(dir);
    const std::string fifo = scratchPath("pipe.mp3");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string empty = scratchPath("empty.mp3");
    ASSERT_TRUE(writeFile(empty, ""));
    const std::string text = scratchPath("text.mp3");
    ASSERT_TRUE(writeFile(text, "This is not audio at all.\n"));
    const std::string textFlac = scratchPath("text.flac");
    ASSERT_TRUE(writeFile(textFlac, std::string(5000, 'x')));

    struct Case {
        std::string path;
        const char* title;
    };
    for (const Case& c : {Case{dir, "a folder"}, Case{fifo, "pipe"}, Case{empty, "empty"}, Case{text, "text"},
                          Case{textFlac, "text"}}) {
        QMPlaylistEntry entry(c.path);
        EXPECT_EQ(entry.title, c.title) << c.path;
        EXPECT_EQ(entry.length, 0.0) << c.path;
        EXPECT_TRUE(entry.artist.empty()) << c.path;
        EXPECT_TRUE(entry.infoLine.empty()) << c.path;
    }
}

// Inputs that fuzz/fuzz_media_tags found, each a fault once, kept byte for
// byte.
struct FoundCase {
    const char* name;
    std::string bytes;
    double length;
};

// A literal's bytes, zero bytes included.
template <std::size_t N>
std::string bytesOf(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

TEST(QMPlaylistEntry, InputsTheFuzzerFoundGiveSoundEntries) {
    const FoundCase cases[] = {
        // A Monkey's Audio header of the old layout whose frame count made
        // TagLib compute a length of -2,147,483 seconds.
        {"negative_length.ape",
         bytesOf("\x4d\x41\x43\x20\x78\x0f\xd0\x7a\x4d\x41\x43\x20\x02\x00\x00\x00\x00\x00\x01\x00\x00\x00"
                 "\x52\x49"
                 "\x46\x46\x24\xeb\x09\x00\x57\x41\x56\x45\x66\x6d\x71\x74\x20\x20\x00\x00\x01\x00\x02\x00"
                 "\x44\xac"
                 "\x00\x00\x10\xb1\x02\x00\x04\x00\x10\x00\x64\x61\x74\x61\x00\xeb\x09\x00\x58\x00\x00\x00"
                 "\x13\x11"
                 "\x8d\xb3\x07\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00"),
         0.0},
    };
    for (const FoundCase& c : cases) {
        const std::string path = scratchPath(c.name);
        ASSERT_TRUE(writeFile(path, c.bytes));
        QMPlaylistEntry entry(path);
        EXPECT_EQ(entry.length, c.length) << c.name;
        EXPECT_FALSE(entry.title.empty()) << c.name;
    }
}

TEST(QMPlaylistEntry, TruncatedFilesKeepWhatTheirTagsStillGive) {
    const std::string whole = scratchPath("whole.mp3");
    ASSERT_TRUE(makeTone(whole, 2.0));
    ASSERT_TRUE(tagFile(whole, "Cut", "Artist", "Album"));
    const std::string bytes = readFile(whole);
    ASSERT_EQ(bytes.compare(0, 3, "ID3"), 0);

    // Cut in the tag's header: no audio, the name's title. Cut in the audio:
    // the whole tag and the length of what is left.
    struct Case {
        std::size_t keep;
        const char* title;  // nullptr: from the file name
    };
    for (const Case& c :
         {Case{20, nullptr}, Case{bytes.size() / 2, "Cut"}, Case{bytes.size() - 1000, "Cut"}}) {
        const std::string name = "cut_" + std::to_string(c.keep);
        const std::string path = scratchPath(name + ".mp3");
        ASSERT_TRUE(writeFile(path, bytes.substr(0, c.keep)));
        QMPlaylistEntry entry(path);
        if (c.title == nullptr) {
            EXPECT_EQ(entry.title, name) << c.keep;
            EXPECT_EQ(entry.length, 0.0) << c.keep;
            EXPECT_TRUE(entry.infoLine.empty()) << c.keep;
        } else {
            EXPECT_EQ(entry.title, c.title) << c.keep;
            EXPECT_EQ(entry.infoLine, "Artist - Album") << c.keep;
            EXPECT_LE(entry.length, 2.0) << c.keep;
        }
    }
}

// TagLib's real-world and fuzzed files: every one gives an entry, none
// crashes or hangs.
TEST(QMPlaylistEntry, EveryCorpusFileGivesAnEntry) {
    int read = 0;
    for (const auto& item : std::filesystem::directory_iterator(corpusPath("taglib"))) {
        const std::string path = item.path().string();
        QMPlaylistEntry entry(path);
        EXPECT_FALSE(entry.title.empty() && item.path().stem().string()[0] != '.') << path;
        EXPECT_GE(entry.length, 0.0) << path;
        if (entry.length > 0.0) ++read;
    }
    EXPECT_GT(read, 40);  // the well-formed ones have lengths
}

TEST(QMPlaylistEntry, KnownCorpusTagsAreRead) {
    QMPlaylistEntry flac(corpusPath("taglib/silence-44-s.flac"));
    // Two ARTIST comments, which TagLib joins with a space.
    EXPECT_EQ(flac.artist, "piman jzig");
    EXPECT_GT(flac.length, 0.0);
}

}  // namespace
