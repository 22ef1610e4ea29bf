// The song now playing of internet radio streams (ICY metadata) against a
// scripted server on 127.0.0.1: the body is MP3 with a metadata block after
// every icy-metaint bytes, as Shoutcast and Icecast send it, in the shapes
// stations send (UTF-8, Latin-1, the longest block) and in shapes a broken
// or hostile server sends (a block without its end, one whose length byte
// lies, bytes that are not text).
#include "audio_api/audio_library.h"
#include "tests/support/eventually.h"
#include "tests/support/fixtures.h"
#include "tests/support/http_test_server.h"
#include "tests/support/icy_body.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using namespace halyard::test;

namespace {

// Icecast's default: about a second of a 128 kbit/s stream, longer than
// what the library decodes at a time.
constexpr std::size_t kMetaint = 16000;

// A block whose length byte says one unit (16 bytes) for a longer text:
// the reader takes the first 16 bytes as the block and the rest as audio,
// and finds every later block out of place.
std::string lyingBlock(const std::string& text) {
    std::string b = icyBlock(text);
    b[0] = 1;
    return b;
}

struct EndLog {
    std::mutex m;
    int ends = 0;
    static void proc(HSYNC, DWORD, DWORD, void* user) {
        auto* self = static_cast<EndLog*>(user);
        std::lock_guard<std::mutex> lock(self->m);
        ++self->ends;
    }
    int count() {
        std::lock_guard<std::mutex> lock(m);
        return ends;
    }
};

// The titles and artists the channel gave at each of its title syncs.
struct TitleLog {
    std::mutex m;
    std::vector<std::string> seen;  // "artist|title"
    static void proc(HSYNC, DWORD channel, DWORD, void* user) {
        auto* self = static_cast<TitleLog*>(user);
        HALYARD_TAGS tags;
        const bool got = HALYARD_ChannelGetTags(channel, &tags);
        std::lock_guard<std::mutex> lock(self->m);
        self->seen.push_back(got ? std::string(tags.song_artist) + "|" + tags.song_title : "(none)");
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(m);
        return seen;
    }
};

class IcyStreamTest : public testing::Test {
protected:
    void SetUp() override {
        // The null output plays in real time: each song is heard, and its
        // sync has run, long before the next block is read (an untimed
        // output lets the decoder read the blocks ahead of the callbacks).
        setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
        ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
        ASSERT_TRUE(server.listening());
        static const std::string mp3 = [] {
            const std::string path = scratchPath("icy.mp3");
            EXPECT_TRUE(makeTone(path, 8.0, 330.0));
            return readFile(path);
        }();
        audio = mp3;
    }
    void TearDown() override { BASS_Free(); }

    HttpTestServer server;
    std::string audio;
};

}  // namespace

TEST_F(IcyStreamTest, TheSongNowPlayingComesFromWellFormedBlocksOnly) {
    const std::string longTitle = "Artist - " + std::string(4080 - 15 - 9, 'x');  // 15: StreamTitle='';
    const std::string cutTitle(HALYARD_TAG_MAX_BYTES, 'x');
    struct Case {
        const char* name;
        std::vector<std::string> blocks;
        std::vector<std::string> expected;  // "artist|title" at each title sync, in order
    };
    const std::vector<Case> cases = {
        {"utf8", {icyBlock("StreamTitle='Bj\xc3\xb6rk - J\xc3\xb3ga';StreamUrl='';")},
         {"Bj\xc3\xb6rk|J\xc3\xb3ga"}},
        {"latin1", {icyBlock("StreamTitle='Bj\xf6rk - J\xf3ga';")}, {"Bj\xc3\xb6rk|J\xc3\xb3ga"}},
        {"split at the first dash", {icyBlock("StreamTitle='AC - DC - Back In Black';")},
         {"AC|DC - Back In Black"}},
        {"no dash: all of it the title", {icyBlock("StreamTitle='Morning Show';")}, {"|Morning Show"}},
        {"a quote inside", {icyBlock("StreamTitle='Guns N' Roses - Don't Cry';")}, {"Guns N' Roses|Don't Cry"}},
        {"a block repeated fires once",
         {icyBlock("StreamTitle='A - One';"), icyBlock("StreamTitle='A - One';"), icyBlock("StreamTitle='B - Two';")},
         {"A|One", "B|Two"}},
        {"the longest block, cut at the tag limit",
         {icyBlock("StreamTitle='" + longTitle + "';")},
         {"Artist|" + cutTitle}},
        {"no closing quote: skipped",
         {icyBlock("StreamTitle='A - One';"), icyBlock("StreamTitle='Broken - Raw"), icyBlock("StreamTitle='B - Two';")},
         {"A|One", "B|Two"}},
        {"control bytes: skipped",
         {icyBlock("StreamTitle='A - One';"), icyBlock("StreamTitle='\x01\x02\x03';"), icyBlock("StreamTitle='B - Two';")},
         {"A|One", "B|Two"}},
        {"a length byte that lies: the cut block and the misplaced ones after it skipped",
         {icyBlock("StreamTitle='A - One';"), lyingBlock("StreamTitle='Liar - A title much longer than sixteen';"),
          icyBlock("StreamTitle='B - Two';"), icyBlock("StreamTitle='C - Three';")},
         {"A|One"}},
        {"no StreamTitle: nothing", {icyBlock("StreamUrl='http://example.invalid/';")}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer::Route r;
        r.body = icyBody(audio, c.blocks, kMetaint);
        r.headers = "icy-name: Test Radio\r\nicy-genre: Jazz\r\nicy-url: http://radio.example/\r\nicy-metaint: " +
                    std::to_string(kMetaint) + "\r\n";
        const std::string path = std::string("/live-") + std::to_string(&c - cases.data());
        server.route(path, r);
        TitleLog log;
        HSTREAM h = BASS_StreamCreateURL(server.url(path).c_str(), 0, 0, nullptr, nullptr);
        ASSERT_NE(h, 0u);
        ASSERT_NE(BASS_ChannelSetSync(h, HALYARD_SYNC_TITLE, 0, &TitleLog::proc, &log), 0u);
        EndLog end;
        ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &EndLog::proc, &end), 0u);
        ASSERT_TRUE(BASS_ChannelPlay(h, 0));
        // Every block has been read by the end of the stream.
        ASSERT_TRUE(eventually([&] { return end.count() > 0; }, std::chrono::seconds(30)));
        EXPECT_EQ(log.all(), c.expected);
        EXPECT_EQ(HALYARD_ChannelGetFailure(h), HALYARD_FAILURE_NONE);
        HALYARD_TAGS tags;
        ASSERT_TRUE(HALYARD_ChannelGetTags(h, &tags));
        // The source's own texts stay apart from the song.
        EXPECT_STREQ(tags.title, "");
        EXPECT_STREQ(tags.album, "Test Radio");
        EXPECT_STREQ(tags.genre, "Jazz");
        EXPECT_STREQ(tags.url, "http://radio.example/");
        EXPECT_TRUE(BASS_StreamFree(h));
    }
}
