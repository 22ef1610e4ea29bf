// The native playlist file: the exact text written, round trips, the rules
// of reading (sources, fallbacks, "smart", "start", duplicate keys), tags
// filled in from real files, and hostile or malformed files.
#include "storage/QMPlaylistFileQM3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "tests/storage/playlist_test_util.h"
#include "tests/support/fixtures.h"

namespace {

using namespace halyard::test;

std::unique_ptr<QMPlaylistEntry> entry(const std::string& source, const std::string& title,
                                       const std::string& artist, const std::string& album,
                                       double length) {
    auto e = std::make_unique<QMPlaylistEntry>();
    e->source = source;
    e->title = title;
    e->artist = artist;
    e->album = album;
    e->length = length;
    return e;
}

std::string savedText(const QMPlaylist& playlist) {
    const std::string path = scratchPath("saved.qm3");
    QMPlaylistFileQM3 format;
    EXPECT_TRUE(format.save(playlist, path));
    return readFile(path);
}

TEST(QMPlaylistFileQM3Save, WritesOneCompactLineKeyForKey) {
    QMPlaylist playlist;
    playlist.name = "Evening";
    playlist.addEntry(entry("/music/Band/01 Intro.mp3", "Intro", "Band", "First", 215.9));
    playlist.addEntry(entry("http://127.0.0.1:8000/live", "", "", "", 0));
    playlist.select(1);  // never written
    EXPECT_EQ(savedText(playlist),
              R"({"name":"Evening","entries":[)"
              R"({"source":"/music/Band/01 Intro.mp3","title":"Intro","artist":"Band","album":"First","length":215},)"
              R"({"source":"http://127.0.0.1:8000/live","title":"","artist":"","album":"","length":0}]})");
}

TEST(QMPlaylistFileQM3Save, EscapesOnlyWhatJsonRequiresAndPassesOtherBytesThrough) {
    QMPlaylist playlist;
    playlist.name = std::string("a\0hidden", 8);  // a string ends at its first NUL
    playlist.addEntry(entry("/m/x.mp3", "q\" b\\ s/ \b\t\n\f\r \x01\x1f\x7f end",
                            "Sigur R\xc3\xb3s", "bad \xff\xfe utf-8", 1));
    EXPECT_EQ(savedText(playlist),
              "{\"name\":\"a\",\"entries\":[{\"source\":\"/m/x.mp3\","
              "\"title\":\"q\\\" b\\\\ s/ \\b\\t\\n\\f\\r \\u0001\\u001F\x7f end\","
              "\"artist\":\"Sigur R\xc3\xb3s\",\"album\":\"bad \xff\xfe utf-8\",\"length\":1}]}");
}

struct LengthCase {
    double seconds;
    const char* written;
};

class QMPlaylistFileQM3Length : public ::testing::TestWithParam<LengthCase> {};

TEST_P(QMPlaylistFileQM3Length, IsTruncatedTowardZeroWithinThirtyTwoBits) {
    QMPlaylist playlist;
    playlist.addEntry(entry("/a", "t", "", "", GetParam().seconds));
    EXPECT_EQ(savedText(playlist),
              std::string(R"({"name":"","entries":[{"source":"/a","title":"t","artist":"","album":"","length":)") +
                  GetParam().written + "}]}");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QMPlaylistFileQM3Length,
    ::testing::Values(LengthCase{61.9, "61"}, LengthCase{-61.9, "-61"}, LengthCase{-0.5, "0"},
                      LengthCase{2147483647.9, "2147483647"}, LengthCase{1e300, "2147483647"},
                      LengthCase{-1e300, "-2147483648"},
                      LengthCase{std::numeric_limits<double>::infinity(), "2147483647"},
                      LengthCase{std::numeric_limits<double>::quiet_NaN(), "0"}));

TEST(QMPlaylistFileQM3, RoundTripGivesTheSamePlaylist) {
    QMPlaylist playlist;
    playlist.name = "R\xc3\xb6und \"trip\" / \\ \n";
    const std::vector<std::string> texts = {
        "plain", "quote \" backslash \\ slash / line\nbreak\r\ttab", "\x01\x02\x1f\x7f",
        "Bj\xc3\xb6rk \xe2\x99\xab", "broken \xc3 \xff\xfe utf-8", "", std::string(100000, 'x')};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        playlist.addEntry(entry("/m/" + std::to_string(i) + " " + texts[i].substr(0, 40) + ".mp3",
                                "T" + texts[i], texts[i], texts[(i + 1) % texts.size()],
                                static_cast<double>(i * 100)));
    }
    const std::string path = scratchPath("round trip.qm3");
    QMPlaylistFileQM3 format;
    ASSERT_TRUE(format.save(playlist, path));
    auto loaded = QMPlaylistFileQM3().load(path);
    EXPECT_EQ(loaded->name, playlist.name);
    EXPECT_EQ(loaded->currentIndex, 0);
    ASSERT_EQ(loaded->count(), playlist.count());
    for (std::int64_t i = 0; i < playlist.count(); ++i) {
        const QMPlaylistEntry& want = playlist.entryAt(i);
        const QMPlaylistEntry& got = loaded->entryAt(i);
        EXPECT_EQ(got.source, want.source) << i;
        EXPECT_EQ(got.title, want.title) << i;
        EXPECT_EQ(got.artist, want.artist) << i;
        EXPECT_EQ(got.album, want.album) << i;
        EXPECT_EQ(got.length, want.length) << i;
        EXPECT_FALSE(got.active) << i;
    }
    // Saved again, the text is the same to the byte.
    EXPECT_EQ(QMPlaylistFileQM3::compose(*loaded), readFile(path));
}

struct ReadCase {
    const char* name;
    std::string text;
    std::string playlistName;
    std::vector<std::string> entries;  // as describeEntries gives them
    std::int32_t currentIndex;
};

class QMPlaylistFileQM3Read : public ::testing::TestWithParam<ReadCase> {};

// Read as the file /lists/x.qm3, whose sources name no existing file, so
// only the title from the file name is filled in.
TEST_P(QMPlaylistFileQM3Read, FollowsTheRulesOfTheFormat) {
    const ReadCase& c = GetParam();
    auto playlist = QMPlaylistFileQM3::parse(c.text, "/lists/");
    EXPECT_EQ(playlist->name, c.playlistName);
    EXPECT_EQ(describeEntries(*playlist), c.entries);
    EXPECT_EQ(playlist->currentIndex, c.currentIndex);
}

std::string doc(const std::string& entries, const std::string& extra = "") {
    return R"({"name":"N","entries":[)" + entries + "]" + extra + "}";
}

INSTANTIATE_TEST_SUITE_P(
    Rules, QMPlaylistFileQM3Read,
    ::testing::Values(
        ReadCase{"SourcesResolvedAgainstTheFolder",
                 doc(R"({"source":"a.mp3"},{"source":"sub/b.mp3"},{"source":"/abs/c.mp3"},)"
                     R"({"source":"\\share\\d.mp3"},{"source":"C:\\m\\e.mp3"},{"source":"http://h/f"},)"
                     R"({"source":"../g.mp3"})"),
                 "N",
                 {"/lists/a.mp3|a||||0", "/lists/sub/b.mp3|b||||0", "/abs/c.mp3|c||||0",
                  "\\share\\d.mp3|\\share\\d||||0", "/lists/C:\\m\\e.mp3|C:\\m\\e||||0",
                  "http://h/f|f||||0", "/lists/../g.mp3|g||||0"},
                 0},
        ReadCase{"FieldsAndInfoLine",
                 doc(R"({"source":"a.mp3","title":"T","artist":"A","album":"B","length":61.9},)"
                     R"({"source":"b.mp3","artist":"A","length":2e1},{"source":"c.mp3","album":"B","length":-3})"),
                 "N",
                 {"/lists/a.mp3|T|A|B|A - B|61.9", "/lists/b.mp3|b|A|||20", "/lists/c.mp3|c||B||-3"},
                 0},
        ReadCase{"TopLevelArtistAndAlbumByKeyPresence",
                 doc(R"({"source":"a.mp3"},{"source":"b.mp3","artist":""},{"source":"c.mp3","album":"Own"})",
                     R"(,"artist":"Top","album":"TopAlbum")"),
                 "N",
                 {"/lists/a.mp3|a|Top|TopAlbum|Top - TopAlbum|0", "/lists/b.mp3|b||TopAlbum||0",
                  "/lists/c.mp3|c|Top|Own|Top - Own|0"},
                 0},
        ReadCase{"SmartElementsYieldNoEntryAndStartCountsBuiltEntries",
                 doc(R"({"source":"a.mp3"},{"smart":true},{"smart":false,"source":"x"},{"smart":null},)"
                     R"({"smart":{"deep":[1]},"title":5},{"source":"b.mp3"},{"source":"c.mp3"})",
                     R"(,"start":1)"),
                 "N", {"/lists/a.mp3|a||||0", "*/lists/b.mp3|b||||0", "/lists/c.mp3|c||||0"}, 1},
        ReadCase{"StartOutsideTheEntriesSelectsNothing",
                 doc(R"({"source":"a"},{"source":"b"},{"source":"c"})", R"(,"start":3)"), "N",
                 {"/lists/a|a||||0", "/lists/b|b||||0", "/lists/c|c||||0"}, 0},
        ReadCase{"NegativeStartSelectsNothing", doc(R"({"source":"a"})", R"(,"start":-1)"), "N",
                 {"/lists/a|a||||0"}, 0},
        ReadCase{"StartMustBeAnIntegerWithin32Bits",
                 doc(R"({"source":"a"},{"source":"b"})", R"(,"start":1.0)"), "N",
                 {"/lists/a|a||||0", "/lists/b|b||||0"}, 0},
        ReadCase{"StartBeyond32Bits", doc(R"({"source":"a"},{"source":"b"})", R"(,"start":4294967297)"),
                 "N", {"/lists/a|a||||0", "/lists/b|b||||0"}, 0},
        ReadCase{"TopAlbumNotAStringButNeverNeeded",
                 doc(R"({"source":"a","album":"own"})", R"(,"album":[],"start":0)"), "N",
                 {"*/lists/a|a||own||0"}, 0},
        ReadCase{"EmptyEntries", doc(""), "N", {}, 0},
        ReadCase{"FirstOfTwoEqualKeysCounts",
                 R"({"name":"first","name":"second","entries":[{"source":"a","source":"b","title":"T1","title":"T2"}],)"
                 R"("entries":[{"source":"other"}],"start":0,"start":5})",
                 "first", {"*/lists/a|T1||||0"}, 0},
        ReadCase{"KeysMatchExactly",
                 R"({"Name":"x","name ":"y","entries":[{"Source":"s","source":"a","TITLE":"t","smart ":1}]})",
                 "", {"/lists/a|a||||0"}, 0},
        ReadCase{"NulEndsAStringAndIsPartOfAKey",
                 R"({"name":"ab\u0000cd","entries":[{"source":"a.mp3\u0000.txt","title\u0000":"no","title":"x\u0000y"}]})",
                 "ab", {"/lists/a.mp3|x||||0"}, 0},
        ReadCase{"EscapesAndBytesAreTakenAsTheyAre",
                 "{\"name\":\"\\u00e9\\/\\\"\\\\\\n \xff\xfe\",\"entries\":[{\"source\":\"\\ud834\\udd1e\"}]}",
                 "\xc3\xa9/\"\\\n \xff\xfe", {"/lists/\xf0\x9d\x84\x9e|\xf0\x9d\x84\x9e||||0"}, 0},
        ReadCase{"WhitespaceAroundTheValue",
                 " \t\r\n{ \"name\" : \"N\" , \"entries\" : [ ] } \n", "N", {}, 0}),
    ParamName{});

// Malformed files: the name and the entries before the fault are kept, and
// no entry is selected.
INSTANTIATE_TEST_SUITE_P(
    Malformed, QMPlaylistFileQM3Read,
    ::testing::Values(
        ReadCase{"Empty", "", "", {}, 0},
        ReadCase{"NotJson", "playlist", "", {}, 0},
        ReadCase{"TopLevelArray", R"([{"name":"N","entries":[]}])", "", {}, 0},
        ReadCase{"TopLevelString", R"("N")", "", {}, 0},
        ReadCase{"NoName", R"({"entries":[{"source":"a"}],"start":0})", "", {"/lists/a|a||||0"}, 0},
        ReadCase{"NameNotAString", R"({"name":7,"entries":[{"source":"a"}]})", "", {"/lists/a|a||||0"}, 0},
        ReadCase{"NoEntries", R"({"name":"N"})", "N", {}, 0},
        ReadCase{"EntriesNotAnArray", R"({"name":"N","entries":{"source":"a"}})", "N", {}, 0},
        ReadCase{"ElementNotAnObject",
                 doc(R"({"source":"a"},{"source":"b"},5,{"source":"c"})", R"(,"start":0)"), "N",
                 {"/lists/a|a||||0", "/lists/b|b||||0"}, 0},
        ReadCase{"ElementWithoutSource", doc(R"({"source":"a"},{"title":"t"},{"source":"c"})"), "N",
                 {"/lists/a|a||||0"}, 0},
        ReadCase{"SourceNotAString", doc(R"({"source":"a"},{"source":["b"]},{"source":"c"})"), "N",
                 {"/lists/a|a||||0"}, 0},
        ReadCase{"TitleNotAString", doc(R"({"source":"a"},{"source":"b","title":1})"), "N",
                 {"/lists/a|a||||0"}, 0},
        ReadCase{"LengthNotANumber", doc(R"({"source":"a"},{"source":"b","length":"61"})"), "N",
                 {"/lists/a|a||||0"}, 0},
        ReadCase{"TopArtistNotAStringWhereAnEntryLacksOne",
                 doc(R"({"source":"a","artist":"own"},{"source":"b","artist":"own"},{"source":"c"})",
                     R"(,"artist":5)"),
                 "N", {"/lists/a|a|own|||0", "/lists/b|b|own|||0"}, 0},
        ReadCase{"CutOffInsideAnEntry",
                 R"({"name":"N","start":0,"entries":[{"source":"a"},{"source":"b"},{"source":"c","tit)", "N",
                 {"/lists/a|a||||0", "/lists/b|b||||0"}, 0},
        ReadCase{"CutOffAfterTheEntries", R"({"name":"N","entries":[{"source":"a"}],"start":0,)", "N",
                 {"/lists/a|a||||0"}, 0},
        ReadCase{"SomethingAfterTheValue", doc(R"({"source":"a"})", R"(,"start":0)") + " {}", "N",
                 {"/lists/a|a||||0"}, 0},
        ReadCase{"NulByteAfterTheValue", doc(R"({"source":"a"})", R"(,"start":0)") + std::string("\0x", 2),
                 "N", {"/lists/a|a||||0"}, 0},
        ReadCase{"Comment", "/* c */" + doc(R"({"source":"a"})"), "", {}, 0},
        ReadCase{"NumberTooBig", doc(R"({"source":"a"},{"source":"b","length":1e400},{"source":"c"})"), "N",
                 {"/lists/a|a||||0"}, 0},
        ReadCase{"LoneSurrogate", doc(R"({"source":"a"},{"source":"\ud800"})"), "N", {"/lists/a|a||||0"},
                 0},
        ReadCase{"RawControlCharacterInAString", doc("{\"source\":\"a\"},{\"source\":\"b\x01\"}"), "N",
                 {"/lists/a|a||||0"}, 0}),
    ParamName{});

struct HostileCase {
    const char* name;
    std::string (*text)();
    std::string playlistName;
    std::int64_t count;
    std::string firstTitle;
};

class QMPlaylistFileQM3Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(QMPlaylistFileQM3Hostile, GivesABoundedResult) {
    const HostileCase& c = GetParam();
    const std::string path = scratchPath("hostile.qm3");
    ASSERT_TRUE(writeFile(path, c.text()));
    auto playlist = QMPlaylistFileQM3().load(path);
    EXPECT_EQ(playlist->name, c.playlistName);
    ASSERT_EQ(playlist->count(), c.count);
    if (c.count > 0) {
        EXPECT_EQ(playlist->entryAt(0).title, c.firstTitle);
    }
}

std::string deep(std::size_t levels, bool closed) {
    return std::string(levels, '[') + (closed ? std::string(levels, ']') : std::string());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QMPlaylistFileQM3Hostile,
    ::testing::Values(
        HostileCase{"DeepNestingAtTheTop", [] { return deep(100000, false); }, "", 0, ""},
        HostileCase{"DeepNestingInAnUnknownKey",
                    [] { return R"({"name":"N","x":)" + deep(100000, true) + R"(,"entries":[{"source":"a","title":"A"}]})"; },
                    "N", 1, "A"},
        HostileCase{"DeepNestingAsAnElement",
                    [] { return R"({"name":"N","entries":[{"source":"a","title":"A"},)" + deep(100000, false); },
                    "N", 1, "A"},
        HostileCase{"DeepObjectsInAnEntry",
                    [] {
                        std::string text = R"({"name":"N","entries":[{"source":"a","title":"A","smart":)";
                        for (int i = 0; i < 100000; ++i) text += R"({"k":)";
                        text += "1";
                        for (int i = 0; i < 100000; ++i) text += "}";
                        return text + R"(},{"source":"b","title":"B"}]})";
                    },
                    "N", 1, "B"},
        HostileCase{"HugeString",
                    [] { return R"({"name":"N","entries":[{"source":"a","title":")" + std::string(32 << 20, 'x') + R"("}]})"; },
                    "N", 1, std::string(32 << 20, 'x')},
        HostileCase{"InvalidUtf8Everywhere",
                    [] { return std::string("{\"name\":\"\xc0\x80\xed\xa0\x80\",\"entries\":[{\"source\":\"\xff\",\"title\":\"\xf8\x88\x80\x80\x80\"}]}"); },
                    "\xc0\x80\xed\xa0\x80", 1, "\xf8\x88\x80\x80\x80"},
        HostileCase{"NumbersOutOfRange",
                    [] { return std::string(R"({"name":"N","start":-99999999999999999999,"entries":[{"source":"a","title":"A","length":1e308},{"source":"b","length":-1e308}]})"); },
                    "N", 2, "A"},
        HostileCase{"ManyDuplicateKeys",
                    [] {
                        std::string text = R"({"name":"first")";
                        for (int i = 0; i < 200000; ++i) text += R"(,"name":"again")";
                        return text + R"(,"entries":[{"source":"a","title":"A"}]})";
                    },
                    "first", 1, "A"},
        HostileCase{"AMillionEntries",
                    [] {
                        std::string text = R"({"name":"N","entries":[)";
                        text.reserve(16 * 1000000 + 64);
                        for (int i = 0; i < 1000000; ++i) text += i == 0 ? R"({"source":"x"})" : R"(,{"source":"x"})";
                        return text + "]}";
                    },
                    "N", 1000000, "x"}),
    ParamName{});

TEST(QMPlaylistFileQM3Load, AnUnreadablePathGivesAnEmptyPlaylist) {
    for (const std::string& path : {scratchPath("does not exist.qm3"), scratchDir()}) {
        auto playlist = QMPlaylistFileQM3().load(path);
        ASSERT_NE(playlist, nullptr);
        EXPECT_EQ(playlist->name, "");
        EXPECT_EQ(playlist->count(), 0);
        EXPECT_EQ(playlist->currentIndex, 0);
    }
}

// Tags fill only what the file leaves missing; values from the file stay.
TEST(QMPlaylistFileQM3Load, FillsMissingFieldsFromTheTagsOfRealFiles) {
    const std::string folder = scratchPath("tagged");
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(makeTone(folder + "/song.mp3", 3.0));
    ASSERT_TRUE(tagFile(folder + "/song.mp3", "Tag Title", "Tag Artist", "Tag Album"));
    const std::string path = folder + "/list.qm3";
    ASSERT_TRUE(writeFile(path, R"({"name":"Tags","entries":[)"
                                R"({"source":"song.mp3"},)"
                                R"({"source":"song.mp3","title":"Own","length":61.9},)"
                                R"({"source":"song.mp3","artist":"","album":"Own Album","length":-1},)"
                                R"({"source":"song.mp3","artist":"A","album":"B"}]})"));
    auto playlist = QMPlaylistFileQM3().load(path);
    const std::string src = folder + "/song.mp3";
    EXPECT_EQ(describeEntries(*playlist),
              (std::vector<std::string>{
                  src + "|Tag Title|Tag Artist|Tag Album|Tag Artist - Tag Album|3",
                  src + "|Own|Tag Artist|Tag Album|Tag Artist - Tag Album|61.9",
                  src + "|Tag Title|Tag Artist|Own Album|Tag Artist - Tag Album|3",
                  src + "|Tag Title|A|B|A - B|3"}));
}

TEST(QMPlaylistFileQM3Load, SavingWritesTheSourcesResolvedAgainstTheLoadedFolder) {
    const std::string folder = scratchPath("resave");
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(writeFile(folder + "/in.qm3",
                          R"({"name":"N","start":0,"artist":"A","entries":[{"source":"a.mp3","length":5},{"smart":1}]})"));
    auto playlist = QMPlaylistFileQM3().load(folder + "/in.qm3");
    ASSERT_TRUE(QMPlaylistFileQM3().save(*playlist, folder + "/out.qm3"));
    EXPECT_EQ(readFile(folder + "/out.qm3"),
              R"({"name":"N","entries":[{"source":")" + folder +
                  R"(/a.mp3","title":"a","artist":"A","album":"","length":5}]})");
}

}  // namespace
