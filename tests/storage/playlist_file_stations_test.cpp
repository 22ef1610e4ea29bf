// The PLS and XSPF readers over lists as stations and players write them:
// each entry as "source|title|length", "{d}" standing for the lists'
// folder, over real files where tags are read; hostile and cut documents;
// the factory's choice and size bounds.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/QMPlaylistFileFactory.h"
#include "storage/QMPlaylistFilePLS.h"
#include "storage/QMPlaylistFileXSPF.h"
#include "tests/support/fixtures.h"

namespace {

using namespace halyard::test;

std::string withFolder(std::string text, const std::string& folder) {
    for (std::size_t at; (at = text.find("{d}")) != std::string::npos;) text.replace(at, 3, folder);
    return text;
}

std::vector<std::string> described(const QMPlaylist& playlist) {
    std::vector<std::string> got;
    for (const auto& e : playlist.entries) {
        char length[32];
        std::snprintf(length, sizeof length, "%.12g", e->length);
        got.push_back(e->source + "|" + e->title + "|" + length);
    }
    return got;
}

struct ShapeCase {
    const char* name;
    const char* extension;  // "pls" or "xspf"
    std::string text;
    std::vector<std::string> entries;
};

class StationListShapes : public ::testing::TestWithParam<ShapeCase> {
public:
    static void SetUpTestSuite() {
        folder_ = scratchPath("station-shapes") + "/";
        std::filesystem::create_directories(folder_ + "music/sub");
        made_ = makeTone(folder_ + "music/a b.flac", 1.0) && makeTone(folder_ + "music/sub/c.flac", 2.0) &&
                makeTone(folder_ + "music/R&B.flac", 3.0);
    }

protected:
    static std::string folder_;
    static bool made_;
};
std::string StationListShapes::folder_;
bool StationListShapes::made_ = false;

// Loaded through the factory, as the window and halyard-cli load them.
TEST_P(StationListShapes, GiveEachEntrysSourceTitleAndLength) {
    ASSERT_TRUE(made_);
    const ShapeCase& c = GetParam();
    const std::string path = folder_ + c.name + "." + c.extension;
    ASSERT_TRUE(writeFile(path, withFolder(c.text, folder_)));
    ASSERT_TRUE(QMPlaylistFileFactory::isEntryList(path));
    auto playlist = QMPlaylistFileFactory().createPlaylistFile(path)->load(path);
    EXPECT_EQ(playlist->name, c.name);
    std::vector<std::string> want;
    for (const auto& e : c.entries) want.push_back(withFolder(e, folder_));
    EXPECT_EQ(described(*playlist), want);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, StationListShapes,
    ::testing::Values(
        // A station's file: one stream, Length -1, Version 2.
        ShapeCase{"Station", "pls",
                  "[playlist]\nNumberOfEntries=2\nFile1=http://127.0.0.1:9/live.mp3\nTitle1=Radio One\n"
                  "Length1=-1\nFile2=https://127.0.0.1:9/live.aac\nTitle2=Radio One (AAC)\nLength2=-1\nVersion=2\n",
                  {"http://127.0.0.1:9/live.mp3|Radio One|0", "https://127.0.0.1:9/live.aac|Radio One (AAC)|0"}},
        // Windows line ends, a byte order mark, no NumberOfEntries, keys in
        // other cases and spaces around "=", numbers out of order and with
        // a gap, a relative path with backslashes, a file: URL, a Title
        // without its File.
        ShapeCase{"Winamp", "pls",
                  "\xEF\xBB\xBF[playlist]\r\nfile3 = music\\sub\\c.flac\r\nTitle3=Third\r\nLength3=2\r\n"
                  "FILE1=music/a b.flac\r\nlength1=1\r\nTitle2=No file\r\n"
                  "File7=file://{d}music/R%26B.flac\r\nVersion=2\r\n",
                  {"{d}music/a b.flac|a b|1", "{d}music/sub/c.flac|Third|2", "{d}music/R&B.flac|R&B|3"}},
        // Lines before the section, blank lines, a value with "=", a length
        // that is no number, a number given twice keeps its last value.
        ShapeCase{"Odd", "pls",
                  "; written by hand\n\n[playlist]\n\nFile1=http://127.0.0.1:9/a?x=1&y=2\nTitle1=A = B\n"
                  "Length1=forever\nFile2=http://127.0.0.1:9/old\nFile2=http://127.0.0.1:9/new\n"
                  "Filename3=nothing\nFile=nothing\nFile4=\n",
                  {"http://127.0.0.1:9/a?x=1&y=2|A = B|0", "http://127.0.0.1:9/new|new|0"}},
        // XSPF as players write it: the namespace, XML entities and
        // character references, relative percent-encoded locations, a
        // file: URL, an address, durations in milliseconds, whitespace
        // around a location, a track without a location.
        ShapeCase{"Player", "xspf",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">\n  <title>Mix</title>\n"
                  "  <trackList>\n"
                  "    <track><location>music/a%20b.flac</location><title>Rock &amp; Roll</title>"
                  "<duration>1000</duration></track>\n"
                  "    <track>\n      <location>\n        file://{d}music/R%26B.flac\n      </location>\n"
                  "      <title>R&#38;B &#x263A;</title>\n    </track>\n"
                  "    <track><title>No location</title></track>\n"
                  "    <track><location>http://127.0.0.1:9/live?a=1&amp;b=2</location>"
                  "<title>Live</title></track>\n"
                  "    <track><location>music/sub/c.flac</location><duration>soon</duration></track>\n"
                  "  </trackList>\n</playlist>\n",
                  {"{d}music/a b.flac|Rock & Roll|1", "{d}music/R&B.flac|R&B \xE2\x98\xBA|3",
                   "http://127.0.0.1:9/live?a=1&b=2|Live|0", "{d}music/sub/c.flac|c|2"}},
        // A byte order mark and Windows line ends, a prefixed namespace, a
        // second location of a track (the first counts), an element of
        // another namespace inside a track, tracks outside the trackList.
        ShapeCase{"Prefixed", "xspf",
                  "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<x:playlist xmlns:x=\"http://xspf.org/ns/0/\" "
                  "xmlns:v=\"http://www.videolan.org/vlc/playlist/ns/0/\">\r\n<x:trackList>\r\n"
                  "<x:track><x:location>music/sub/c.flac</x:location><x:location>music/a%20b.flac</x:location>"
                  "<x:extension application=\"v\"><v:id>0</v:id></x:extension></x:track>\r\n"
                  "</x:trackList>\r\n<x:track><x:location>music/a%20b.flac</x:location></x:track>\r\n"
                  "</x:playlist>\r\n",
                  {"{d}music/sub/c.flac|c|2"}},
        // Cut off inside the third track: the two before it.
        ShapeCase{"Cut", "xspf",
                  "<playlist><trackList><track><location>http://127.0.0.1:9/1</location></track>"
                  "<track><location>http://127.0.0.1:9/2</location></track><track><location>http://127.0.0.1:9/3",
                  {"http://127.0.0.1:9/1|1|0", "http://127.0.0.1:9/2|2|0"}},
        // An entity that would grow without bound (expat stops it): no
        // entries, and no hang or exhausted memory.
        ShapeCase{"Laughs", "xspf",
                  "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;"
                  "&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;"
                  "&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;"
                  "&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;"
                  "&g;\">]><playlist><trackList><track><location>x</location><title>&h;</title></track>"
                  "</trackList></playlist>",
                  {}},
        // An external entity is never read.
        ShapeCase{"External", "xspf",
                  "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
                  "<playlist><trackList><track><location>http://127.0.0.1:9/a</location><title>[&x;]</title>"
                  "</track></trackList></playlist>",
                  {"http://127.0.0.1:9/a|[]|0"}}),
    [](const ::testing::TestParamInfo<ShapeCase>& shape) { return std::string(shape.param.name); });

TEST(StationLists, FilesAboveTheBoundOrNotRegularGiveNoEntries) {
    const std::string folder = scratchPath("station-bounds") + "/";
    std::filesystem::create_directories(folder + "folder.pls");
    std::string pls = "[playlist]\nFile1=http://127.0.0.1:9/a\n";
    pls.resize(QMPlaylistFilePLS::kMaxBytes, '\n');
    ASSERT_TRUE(writeFile(folder + "at.pls", pls));
    EXPECT_EQ(QMPlaylistFilePLS().load(folder + "at.pls")->entries.size(), 1u);
    ASSERT_TRUE(writeFile(folder + "over.pls", pls + "\n"));
    EXPECT_TRUE(QMPlaylistFilePLS().load(folder + "over.pls")->entries.empty());
    EXPECT_TRUE(QMPlaylistFilePLS().load(folder + "folder.pls")->entries.empty());
    EXPECT_TRUE(QMPlaylistFilePLS().load(folder + "missing.pls")->entries.empty());

    std::string xspf = "<playlist><trackList><track><location>http://127.0.0.1:9/a</location></track>"
                       "</trackList></playlist>";
    xspf.resize(QMPlaylistFileXSPF::kMaxBytes, ' ');
    ASSERT_TRUE(writeFile(folder + "at.xspf", xspf));
    EXPECT_EQ(QMPlaylistFileXSPF().load(folder + "at.xspf")->entries.size(), 1u);
    ASSERT_TRUE(writeFile(folder + "over.xspf", xspf + " "));
    EXPECT_TRUE(QMPlaylistFileXSPF().load(folder + "over.xspf")->entries.empty());

    // Elements nested past the bound end the reading there.
    std::string deep = "<playlist><trackList><track><location>http://127.0.0.1:9/a</location></track>";
    for (int i = 0; i < QMPlaylistFileXSPF::kMaxDepth; ++i) deep += "<x>";
    deep += "</trackList></playlist>";
    EXPECT_EQ(QMPlaylistFileXSPF::parse(deep, "/l/deep.xspf")->entries.size(), 1u);

    // Neither format writes.
    QMPlaylist playlist;
    std::string reason;
    EXPECT_FALSE(QMPlaylistFilePLS().save(playlist, folder + "w.pls", &reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_FALSE(QMPlaylistFileXSPF().save(playlist, folder + "w.xspf", &reason));
    EXPECT_FALSE(std::filesystem::exists(folder + "w.pls") || std::filesystem::exists(folder + "w.xspf"));
}

}  // namespace
