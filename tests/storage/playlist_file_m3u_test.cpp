// The M3U reader: line kinds, information lines, sources, names, tags from
// real files, hostile lines, the information line matcher against std::regex
// with the same pattern, and the lists other players write. The M3U8
// writer: its text, a round trip through the reader, and mpv playing what
// it wrote.
#include "storage/QMPlaylistFileM3U.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/storage/playlist_test_util.h"
#include "tests/support/fixtures.h"

namespace {

using namespace halyard::test;

struct LinesCase {
    const char* name;
    std::string text;
    std::vector<std::string> entries;  // "{d}" stands for the playlist's folder
};

class QMPlaylistFileM3URead : public ::testing::TestWithParam<LinesCase> {};

std::string withFolder(std::string text, const std::string& folder) {
    for (std::size_t at; (at = text.find("{d}")) != std::string::npos;) text.replace(at, 3, folder);
    return text;
}

TEST_P(QMPlaylistFileM3URead, TakesEachLineByItsKind) {
    const LinesCase& c = GetParam();
    const std::string folder = scratchPath("m3u") + "/";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "x.m3u";
    ASSERT_TRUE(writeFile(path, c.text));
    auto playlist = QMPlaylistFileM3U().load(path);
    std::vector<std::string> want;
    for (const auto& e : c.entries) want.push_back(withFolder(e, folder));
    EXPECT_EQ(describeEntries(*playlist), want);
    EXPECT_EQ(playlist->name, "x");
    EXPECT_EQ(playlist->currentIndex, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QMPlaylistFileM3URead,
    ::testing::Values(
        LinesCase{"InformationLineGivesTitleAndLength", "#EXTM3U\n#EXTINF:215,Artist - Song\nsong.mp3\n",
                  {"{d}song.mp3|Artist - Song||||215"}},
        LinesCase{"Sources", "song.mp3\n/music/song.mp3\nhttp://127.0.0.1:8000/live\n\\\\nas\\a.mp3\nsub/b.mp3",
                  {"{d}song.mp3|song||||0", "/music/song.mp3|song||||0",
                   "http://127.0.0.1:8000/live|live||||0", "\\\\nas\\a.mp3|\\\\nas\\a||||0",
                   "{d}sub/b.mp3|b||||0"}},
        LinesCase{"ZeroLength", "#EXTINF:0,Song\nsong.mp3", {"{d}song.mp3|Song||||0"}},
        LinesCase{"LeadingZerosAreDecimal", "#EXTINF:010,Song\na.mp3", {"{d}a.mp3|Song||||10"}},
        LinesCase{"NonMatchingInformationLinesChangeNothing",
                  "#EXTINF:5,Keep\n#EXTINF:215,\n#EXTINF:\n#EXTINF:-,x\n#EXTINF:.5,x\n#EXTINF:5a,x\n"
                  "#EXTINF: 5,x\n#EXTINF:5;x\n#EXTINF:5,a\rb\n#EXTINF:-1 a=\"b,c\n#EXTINF:-1 a\rb,c\na.mp3\nb.mp3",
                  {"{d}a.mp3|Keep||||5", "{d}b.mp3|b||||0"}},
        LinesCase{"MinusOneAndFractionsAreUnknownLengths",
                  "#EXTINF:-1,Radio\nhttp://127.0.0.1:8000/live\n#EXTINF:21.5,Song\na.mp3\n#EXTINF:-5,Neg\nb.mp3\n"
                  "#EXTINF:7.,Dot\nc.mp3\n#EXTINF:-1.25 x,Both\nd.mp3",
                  {"http://127.0.0.1:8000/live|Radio||||0", "{d}a.mp3|Song||||0", "{d}b.mp3|Neg||||0",
                   "{d}c.mp3|Dot||||0", "{d}d.mp3|Both||||0"}},
        LinesCase{"AttributesBeforeTheTitle",
                  "#EXTINF:-1 tvg-id=\"x\" group-title=\"y\",Name\na.mp3\n"
                  "#EXTINF:30 tvg-name=\"One, HD\" group-title=\"a,b\",One, HD\nb.mp3\n"
                  "#EXTINF:12\tx=\"\",Tab\nc.mp3\n#EXTINF:-1 bare words,Plain\nd.mp3\n"
                  "#EXTINF:4 q=\"x\",Say \"hi\", then\ne.mp3",
                  {"{d}a.mp3|Name||||0", "{d}b.mp3|One, HD||||30", "{d}c.mp3|Tab||||12", "{d}d.mp3|Plain||||0",
                   "{d}e.mp3|Say \"hi\", then||||4"}},
        LinesCase{"PendingTitleIsTakenOnce", "#EXTINF:7,T\na.mp3\nb.mp3\n#EXTINF:8,U\nc.mp3",
                  {"{d}a.mp3|T||||7", "{d}b.mp3|b||||0", "{d}c.mp3|U||||8"}},
        LinesCase{"LaterInformationLineWins", "#EXTINF:1,One\n#EXTINF:2,Two\na.mp3", {"{d}a.mp3|Two||||2"}},
        LinesCase{"TitleKeepsCommasAndSpaces", "#EXTINF:5, A, B \na.mp3", {"{d}a.mp3| A, B ||||5"}},
        LinesCase{"HeaderOnly", "#EXTM3U\n", {}},
        LinesCase{"InformationLinesOnly", "#EXTINF:1,x\n#EXTINF:2,y\n", {}},
        LinesCase{"HeaderIsOptional", "#EXTINF:215,Artist - Song\nsong.mp3\n",
                  {"{d}song.mp3|Artist - Song||||215"}},
        LinesCase{"HeaderWithMoreText", "#EXTM3U tvg-shift=0\na.mp3", {"{d}a.mp3|a||||0"}},
        LinesCase{"CarriageReturnsBeforeLineFeeds", "#EXTM3U\r\n#EXTINF:12,Crlf\r\na.mp3\r\nb.mp3\r\nc.mp3\r",
                  {"{d}a.mp3|Crlf||||12", "{d}b.mp3|b||||0", "{d}c.mp3|c||||0"}},
        LinesCase{"ByteOrderMarkBeforeTheHeader", "\xEF\xBB\xBF#EXTM3U\na.mp3", {"{d}a.mp3|a||||0"}},
        LinesCase{"ByteOrderMarkBeforeASource", "\xEF\xBB\xBF" "a.mp3\n\xEF\xBB\xBF" "b.mp3",
                  {"{d}a.mp3|a||||0", "{d}\xEF\xBB\xBF" "b.mp3|\xEF\xBB\xBF" "b||||0"}},
        LinesCase{"EmptyLinesAndCommentsArePassedOver",
                  "\n\n# a comment\n#EXTINF\n#EXTVLCOPT:network-caching=1000\n#EXTM3\n\r\na.mp3\n\n",
                  {"{d}a.mp3|a||||0"}},
        LinesCase{"DurationBeyond32BitsIsNoDuration",
                  "#EXTINF:99999999999999999999,Big\na.mp3\n#EXTINF:2147483648,Over\nb.mp3\n"
                  "#EXTINF:2147483647,Max\nc.mp3",
                  {"{d}a.mp3|Big||||0", "{d}b.mp3|Over||||0", "{d}c.mp3|Max||||2147483647"}},
        LinesCase{"BytesAsTheyAre", "#EXTINF:3,Bj\xc3\xb6rk \xff\na.mp3\n\xff\xfe.mp3",
                  {"{d}a.mp3|Bj\xc3\xb6rk \xff||||3", "{d}\xff\xfe.mp3|\xff\xfe||||0"}},
        LinesCase{"Empty", "", {}}),
    ParamName{});

TEST(QMPlaylistFileM3URead, KeepsNulBytesInsideALine) {
    const std::string path = scratchPath("nul.m3u");
    const char text[] = "#EXTINF:3,a\0b\nx\0y.mp3\n";
    ASSERT_TRUE(writeFile(path, std::string(text, sizeof text - 1)));
    auto playlist = QMPlaylistFileM3U().load(path);
    ASSERT_EQ(playlist->count(), 1);
    EXPECT_EQ(playlist->entryAt(0).title, std::string("a\0b", 3));
    EXPECT_EQ(playlist->entryAt(0).source, scratchDir() + "/" + std::string("x\0y.mp3", 7));
}

struct NameCase {
    const char* path;
    const char* name;
};

class QMPlaylistFileM3UName : public ::testing::TestWithParam<NameCase> {};

TEST_P(QMPlaylistFileM3UName, IsTheFileNameWithoutItsExtension) {
    // None of these files exist: the name comes from the path alone.
    auto playlist = QMPlaylistFileM3U().load(GetParam().path);
    EXPECT_EQ(playlist->name, GetParam().name);
    EXPECT_EQ(playlist->count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, QMPlaylistFileM3UName,
                         ::testing::Values(NameCase{"/nonexistent/lists/Road Trip.m3u", "Road Trip"},
                                           NameCase{"/nonexistent/mix", "mix"},
                                           NameCase{"/nonexistent/.m3u", ""},
                                           NameCase{"/nonexistent/a.b.qmx", "a.b"},
                                           NameCase{"C:\\lists\\win.m3u8", "win"},
                                           NameCase{"/nonexistent/v1.0/list", "list"},
                                           NameCase{"plain.m3u", "plain"}));

TEST(QMPlaylistFileM3URead, TakesArtistAndAlbumFromTheTagsAndKeepsTheLinesTitle) {
    const std::string folder = scratchPath("m3u-tags");
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(makeTone(folder + "/song.mp3", 2.0));
    ASSERT_TRUE(tagFile(folder + "/song.mp3", "Tag Title", "Tag Artist", "Tag Album"));
    ASSERT_TRUE(writeFile(folder + "/list.m3u8", "#EXTINF:215,Artist - Song\nsong.mp3\n#EXTINF:0,Zero\nsong.mp3\nsong.mp3\n"));
    auto playlist = QMPlaylistFileM3U().load(folder + "/list.m3u8");
    const std::string src = folder + "/song.mp3";
    EXPECT_EQ(describeEntries(*playlist),
              (std::vector<std::string>{src + "|Artist - Song|Tag Artist|Tag Album|Tag Artist - Tag Album|215",
                                        src + "|Zero|Tag Artist|Tag Album|Tag Artist - Tag Album|2",
                                        src + "|Tag Title|Tag Artist|Tag Album|Tag Artist - Tag Album|2"}));
}

TEST(QMPlaylistFileM3URead, HugeLinesAndManyLinesAreRead) {
    const std::string path = scratchPath("huge.m3u");
    std::string text = "#EXTINF:1," + std::string(16 << 20, 't') + "\n" + std::string(8 << 20, 's') + "\n";
    for (int i = 0; i < 200000; ++i) text += "x\n";
    ASSERT_TRUE(writeFile(path, text));
    auto playlist = QMPlaylistFileM3U().load(path);
    ASSERT_EQ(playlist->count(), 200001);
    EXPECT_EQ(playlist->entryAt(0).title.size(), std::size_t{16} << 20);
    EXPECT_EQ(playlist->entryAt(1).title, "x");
}

TEST(QMPlaylistFileM3USave, WritesNothing) {
    const std::string path = scratchPath("keep.m3u");
    ASSERT_TRUE(writeFile(path, "a.mp3\n"));
    QMPlaylist playlist;
    playlist.name = "N";
    playlist.addEntry(std::make_unique<QMPlaylistEntry>());
    EXPECT_FALSE(QMPlaylistFileM3U().save(playlist, path));
    EXPECT_EQ(readFile(path), "a.mp3\n");
    const std::string fresh = scratchPath("never.m3u");
    EXPECT_FALSE(QMPlaylistFileM3U().save(playlist, fresh));
    EXPECT_FALSE(std::filesystem::exists(fresh));
}

// Every line of up to five characters after "#EXTINF:" from an alphabet of
// the characters that matter is matched exactly as std::regex_match with
// the ECMAScript pattern matches it.
TEST(QMPlaylistFileM3UMatch, AgreesWithTheRegularExpressionOnEveryShortLine) {
    const std::regex pattern("#EXTINF:(-?[0-9]+(?:\\.[0-9]*)?)((?:[ \t](?:[^,\"\r\n]|\"[^\"\r\n]*\")*)?),(.+)",
                             std::regex::ECMAScript);
    const std::string alphabet("09,a-.\r \n\0\"\t", 12);
    std::vector<std::string> tails = {""};
    std::size_t matched = 0;
    for (std::size_t begin = 0, length = 0; length <= 5; ++length) {
        const std::size_t end = tails.size();
        for (std::size_t i = begin; i < end; ++i) {
            const std::string line = "#EXTINF:" + tails[i];
            std::smatch m;
            const bool want = std::regex_match(line, m, pattern);
            std::string_view title;
            std::int32_t seconds = -2;
            const bool got = QMPlaylistFileM3U::matchInfoLine(line, title, seconds);
            ASSERT_EQ(got, want) << "line: " << ::testing::PrintToString(line);
            if (want) {
                ++matched;
                EXPECT_EQ(std::string(title), m[3].str());
                // Whole seconds only for plain digits.
                const std::string duration = m[1].str();
                const bool digits = duration.find_first_not_of("0123456789") == std::string::npos;
                EXPECT_EQ(seconds, digits ? std::stoi(duration) : -1) << ::testing::PrintToString(line);
            }
            if (length < 5) {
                for (char c : alphabet) tails.push_back(tails[i] + c);
            }
        }
        begin = end;
    }
    EXPECT_GT(matched, 1000u);
}

TEST(QMPlaylistFileM3UMatch, RejectsWhatIsNoInformationLine) {
    std::string_view title;
    std::int32_t seconds = 0;
    for (const char* line : {"#EXTINF", "#EXTINF:", "#EXTINF:,t", "#extinf:1,t", " #EXTINF:1,t", "#EXTINF:1"}) {
        EXPECT_FALSE(QMPlaylistFileM3U::matchInfoLine(line, title, seconds)) << line;
    }
}

// Lists as other programs write them, over real files: each entry as
// "source|title|length", "{d}" standing for the lists' folder.
struct ShapeCase {
    const char* name;
    std::string text;  // "{d}" stands for the folder here too
    std::vector<std::string> entries;
};

class QMPlaylistFileM3UShapes : public ::testing::TestWithParam<ShapeCase> {
public:
    static void SetUpTestSuite() {
        folder_ = scratchPath("shapes") + "/";
        std::filesystem::create_directories(folder_ + "music/sub");
        made_ = makeTone(folder_ + "music/sub/c.flac", 2.0) && makeTone(folder_ + "music/a b.flac", 1.0) &&
                makeTone(folder_ + "music/Bj\xc3\xb6rk \xc3\xa9.mp3", 3.0) &&
                tagFile(folder_ + "music/Bj\xc3\xb6rk \xc3\xa9.mp3", "J\xc3\xb3ga", "Bj\xc3\xb6rk", "Homogenic") &&
                makeTone(folder_ + "odd\\name.flac", 1.0);
    }

protected:
    static std::string folder_;
    static bool made_;
};
std::string QMPlaylistFileM3UShapes::folder_;
bool QMPlaylistFileM3UShapes::made_ = false;

TEST_P(QMPlaylistFileM3UShapes, GiveEachEntrysSourceTitleAndLength) {
    ASSERT_TRUE(made_);
    const ShapeCase& c = GetParam();
    const std::string path = folder_ + c.name + ".m3u";
    ASSERT_TRUE(writeFile(path, withFolder(c.text, folder_)));
    auto playlist = QMPlaylistFileM3U().load(path);
    std::vector<std::string> got;
    for (const auto& e : playlist->entries) {
        char length[32];
        std::snprintf(length, sizeof length, "%.12g", e->length);
        got.push_back(e->source + "|" + e->title + "|" + length);
    }
    std::vector<std::string> want;
    for (const auto& e : c.entries) want.push_back(withFolder(e, folder_));
    EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, QMPlaylistFileM3UShapes,
    ::testing::Values(
        // Relative paths with backslashes, CRLF; a file whose own name holds
        // a backslash keeps it; a drive path, a share and an address of
        // another kind stay as written.
        ShapeCase{"WindowsPlayer",
                  "#EXTM3U\r\n#EXTINF:123,Some Artist - Song\r\nmusic\\sub\\c.flac\r\n"
                  "#EXTINF:2,Bj\xc3\xb6rk - J\xc3\xb3ga\r\nmusic\\Bj\xc3\xb6rk \xc3\xa9.mp3\r\nodd\\name.flac\r\n"
                  "C:\\Music\\x.mp3\r\n\\\\nas\\share\\y.mp3\r\n#EXTINF:-1,Talk\r\nmms:\\\\nas\\live\\talk\r\n",
                  {"{d}music/sub/c.flac|Some Artist - Song|123", "{d}music/Bj\xc3\xb6rk \xc3\xa9.mp3|J\xc3\xb3ga|2",
                   "{d}odd\\name.flac|odd\\name|1", "C:\\Music\\x.mp3|C:\\Music\\x|0",
                   "\\\\nas\\share\\y.mp3|\\\\nas\\share\\y|0", "mms:\\\\nas\\live\\talk|Talk|0"}},
        // file: URLs with percent escapes (UTF-8), localhost in any case,
        // the one-slash form; another host and a drive stay as they are, so
        // do an escaped NUL; a "%" without two hex digits stands for itself.
        ShapeCase{"Vlc",
                  "#EXTM3U\n#EXTINF:1,a b\nfile://{d}music/a%20b.flac\n#EXTVLCOPT:start-time=5\n"
                  "#EXTINF:3,Bj\xc3\xb6rk - J\xc3\xb3ga\nfile://{d}music/Bj%C3%B6rk%20%c3%a9.mp3\n"
                  "file://localhost{d}music/sub/c.flac\nfile://LocalHost{d}music/a%20b.flac\n"
                  "file:{d}music/a%20b.flac\nfile://nas/music/x.flac\nfile:///C:/Music/x.mp3\n"
                  "file:///x%00y.flac\nFILE://{d}100%25%zz%4.flac\n",
                  {"{d}music/a b.flac|a b|1", "{d}music/Bj\xc3\xb6rk \xc3\xa9.mp3|J\xc3\xb3ga|3",
                   "{d}music/sub/c.flac|c|2", "{d}music/a b.flac|a b|1", "{d}music/a b.flac|a b|1",
                   "file://nas/music/x.flac|x|0", "file:///C:/Music/x.mp3|x|0", "file:///x%00y.flac|x%00y|0",
                   "{d}100%%zz%4.flac|100%%zz%4|0"}},
        // Attributes with commas inside their quoted values, -1 for a live
        // channel, a header with attributes of its own.
        ShapeCase{"Iptv",
                  "#EXTM3U x-tvg-url=\"http://127.0.0.1:9/epg.xml.gz\"\n"
                  "#EXTINF:-1 tvg-id=\"one.uk\" tvg-name=\"One, HD\" tvg-logo=\"http://127.0.0.1:9/one.png\" "
                  "group-title=\"News,UK\",One HD\nhttp://127.0.0.1:9/live/one.m3u8\n"
                  "#EXTINF:-1 tvg-id=\"\" group-title=\"Music\",Two FM\n#EXTVLCOPT:http-user-agent=Mozilla/5.0\n"
                  "http://127.0.0.1:9/two\n",
                  {"http://127.0.0.1:9/live/one.m3u8|One HD|0", "http://127.0.0.1:9/two|Two FM|0"}},
        ShapeCase{"Radio",
                  "#EXTM3U\n#EXTINF:-1,Radio One\nhttp://127.0.0.1:9/one\n#EXTINF:-1,Jazz, Blues & More\n"
                  "https://127.0.0.1:9/jazz.aac\n\n#EXTINF:-1,Last\nhttp://127.0.0.1:9/last",
                  {"http://127.0.0.1:9/one|Radio One|0", "https://127.0.0.1:9/jazz.aac|Jazz, Blues & More|0",
                   "http://127.0.0.1:9/last|Last|0"}},
        // A length that is not whole seconds comes from the file.
        ShapeCase{"Mixed",
                  "\xEF\xBB\xBF#EXTM3U\r\n# saved by hand\r\nmusic/sub/c.flac\r\n#EXTINF:21.5,Fraction\r\n"
                  "music\\a b.flac\r\n#EXTINF:-1,Stream\r\nhttp://127.0.0.1:9/s\r\n{d}music/a b.flac\r\n"
                  "file://{d}music/sub/c.flac\r\n#EXTINF:5,Kept\r\nmissing\\dir\\x.flac\r\n",
                  {"{d}music/sub/c.flac|c|2", "{d}music/a b.flac|Fraction|1", "http://127.0.0.1:9/s|Stream|0",
                   "{d}music/a b.flac|a b|1", "{d}music/sub/c.flac|c|2", "{d}missing/dir/x.flac|Kept|5"}}),
    ParamName{});

std::unique_ptr<QMPlaylistEntry> entryOf(const std::string& source, const std::string& title,
                                         const std::string& artist, double length) {
    auto entry = std::make_unique<QMPlaylistEntry>();
    entry->source = source;
    entry->title = title;
    entry->artist = artist;
    entry->length = length;
    return entry;
}

TEST(QMPlaylistFileM3UCompose, WritesExtendedM3U) {
    QMPlaylist playlist;
    playlist.name = "Trip";
    playlist.addEntry(entryOf("/lists/a.flac", "Song", "Artist", 215.9));
    playlist.addEntry(entryOf("/lists/sub/b c.mp3", "B\xc3\xa9", "", 61.0));
    playlist.addEntry(entryOf("/lists/unknown.ogg", "Unknown", "", 0.0));
    playlist.addEntry(entryOf("http://127.0.0.1:9/live", "Live", "", 0.0));
    playlist.addEntry(entryOf("/listing/d.flac", "Beside", "", 3.5));
    playlist.addEntry(entryOf("/music/e.flac", "Two\r\nlines", "An\nartist", 4.0));
    playlist.addEntry(entryOf("", "No source", "", 1.0));
    playlist.addEntry(entryOf("/lists/#1.flac", "Hash", "", 1.0));
    playlist.addEntry(entryOf("/lists/new\nline \xc3\xa9%.flac", "Break", "", 2.0));
    playlist.addEntry(entryOf("/lists/file:/x.flac", "Scheme", "", 1.0));
    playlist.addEntry(entryOf("/lists/C:/x.flac", "Drive", "", 1.0));
    playlist.addEntry(entryOf("/lists/long.flac", "Long", "", 1e12));
    EXPECT_EQ(QMPlaylistFileM3U::compose(playlist, "/lists/Trip.m3u8"),
              "#EXTM3U\n"
              "#EXTINF:215,Artist - Song\na.flac\n"
              "#EXTINF:61,B\xc3\xa9\nsub/b c.mp3\n"
              "#EXTINF:-1,Unknown\nunknown.ogg\n"
              "#EXTINF:-1,Live\nhttp://127.0.0.1:9/live\n"
              "#EXTINF:3,Beside\n/listing/d.flac\n"
              "#EXTINF:4,An artist - Two  lines\n/music/e.flac\n"
              "#EXTINF:1,Hash\n/lists/#1.flac\n"
              "#EXTINF:2,Break\nfile:///lists/new%0Aline%20%C3%A9%25.flac\n"
              "#EXTINF:1,Scheme\n/lists/file:/x.flac\n"
              "#EXTINF:1,Drive\n/lists/C:/x.flac\n"
              "#EXTINF:-1,Long\nlong.flac\n");
}

// Exported, then read back: the same sources, titles and whole seconds.
TEST(QMPlaylistFileM3UCompose, ReadsBackThroughTheReader) {
    const std::string folder = scratchPath("round") + "/";
    const std::string outside = scratchPath("round-outside") + "/";
    std::filesystem::create_directories(folder + "sub");
    std::filesystem::create_directories(outside);
    const std::vector<std::string> files = {folder + "sub/\xc3\xa9t\xc3\xa9 b.flac", folder + "top.flac",
                                            outside + "x y.flac", folder + "#hash.flac",
                                            folder + "line\nbreak.flac", folder + "back\\slash.flac"};
    for (const auto& file : files) ASSERT_TRUE(makeTone(file, 1.0)) << file;
    ASSERT_TRUE(tagFile(files[0], "\xc3\x89t\xc3\xa9", "Zo\xc3\xab", "Album"));

    QMPlaylist playlist;
    playlist.name = "Round";
    for (const auto& file : files) playlist.addEntry(std::make_unique<QMPlaylistEntry>(file));
    playlist.entryAt(1).length = 7.9;  // the line's length, not the file's, comes back
    playlist.entryAt(4).title = "Broken";
    playlist.addEntry(entryOf("http://127.0.0.1:9/live", "Live Radio", "", 0.0));
    ASSERT_EQ(playlist.entryAt(0).artist, "Zo\xc3\xab");

    const std::string path = folder + "Round.m3u8";
    std::string reason;
    ASSERT_TRUE(QMPlaylistFileM3U::write(playlist, path, &reason)) << reason;
    auto back = QMPlaylistFileM3U().load(path);
    ASSERT_EQ(back->count(), playlist.count());
    for (std::int64_t i = 0; i < playlist.count(); ++i) {
        const QMPlaylistEntry& want = playlist.entryAt(i);
        const QMPlaylistEntry& got = back->entryAt(i);
        EXPECT_EQ(got.source, want.source);
        EXPECT_EQ(got.title, want.title) << want.source;
        EXPECT_EQ(std::floor(got.length), std::floor(want.length)) << want.source;
    }
    EXPECT_EQ(back->entryAt(0).artist, "Zo\xc3\xab");
    EXPECT_EQ(back->entryAt(1).length, 7.0);
    // Below the folder relative, outside absolute.
    const std::string text = readFile(path);
    EXPECT_NE(text.find("\nsub/\xc3\xa9t\xc3\xa9 b.flac\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n" + outside + "x y.flac\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nback\\slash.flac\n"), std::string::npos) << text;
}

TEST(QMPlaylistFileM3UCompose, AFailedWriteSaysWhyAndLeavesTheFile) {
    const std::string folder = scratchPath("write-fail");
    std::filesystem::create_directories(folder + "/taken.m3u8");
    QMPlaylist playlist;
    playlist.addEntry(entryOf("/music/a.flac", "A", "", 1.0));
    std::string reason;
    EXPECT_FALSE(QMPlaylistFileM3U::write(playlist, folder + "/taken.m3u8", &reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/taken.m3u8"));
    reason.clear();
    EXPECT_FALSE(QMPlaylistFileM3U::write(playlist, folder + "/missing/list.m3u8", &reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_FALSE(std::filesystem::exists(folder + "/missing"));
}

// mpv, another player, plays every entry of an exported playlist of real
// files: relative ones below the list's folder (names with spaces and
// letters beyond ASCII) and an absolute one beside it.
TEST(QMPlaylistFileM3UCompose, MpvPlaysEveryEntry) {
    if (runProgram({"mpv", "--version"}) == 127) GTEST_SKIP() << "mpv is not installed";
    const std::string folder = scratchPath("mpv") + "/";
    const std::string beside = scratchPath("mpv-beside") + "/";
    std::filesystem::create_directories(folder + "Bj\xc3\xb6rk/Homog\xc3\xa9nic");
    std::filesystem::create_directories(beside);
    const std::vector<std::string> files = {
        folder + "Bj\xc3\xb6rk/Homog\xc3\xa9nic/01 J\xc3\xb3ga.flac", folder + "two words.mp3",
        folder + "\xe6\x97\xa5\xe6\x9c\xac \xd0\xbc\xd1\x83\xd0\xb7\xd1\x8b\xd0\xba\xd0\xb0.ogg",
        beside + "#1 hit.wav", folder + "100% sure.opus"};
    QMPlaylist playlist;
    for (const auto& file : files) {
        ASSERT_TRUE(makeTone(file, 0.4, 440.0, 48000)) << file;  // a rate Opus has
        playlist.addEntry(std::make_unique<QMPlaylistEntry>(file));
    }
    const std::string path = folder + "list.m3u8";
    ASSERT_TRUE(QMPlaylistFileM3U::write(playlist, path));
    const std::string log = folder + "mpv.log";
    ASSERT_EQ(runProgram({"mpv", "--no-config", "--no-video", "--ao=null", "--ao-null-untimed",
                          "--log-file=" + log, "--playlist=" + path}),
              0)
        << readFile(log);
    // Each file named as it starts, its audio opened before the next one.
    const std::string text = readFile(log);
    std::size_t at = 0;
    for (const auto& file : files) {
        const std::size_t playing = text.find("Playing: " + file + "\n", at);
        ASSERT_NE(playing, std::string::npos) << file << "\n" << text;
        const std::size_t audio = text.find("(+) Audio", playing);
        const std::size_t next = text.find("Playing: ", playing + 1);
        ASSERT_NE(audio, std::string::npos) << file;
        EXPECT_TRUE(next == std::string::npos || audio < next) << file << "\n" << text;
        at = playing + 1;
    }
}

}  // namespace
