// The window's session files: round trips of the state and the playlist,
// through texts and through files in a folder that does not exist yet; a
// missing session; and damaged ones (every cut of a real file, garbage,
// values of the wrong kind, deep nesting, something that is no file) that
// give the defaults and an empty playlist, with the damaged file kept aside
// by the next save.
#include "storage/QMSessionFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "storage/QMPlaylistFileQM3.h"
#include "tests/support/fixtures.h"

namespace {

using namespace halyard::test;
using Outcome = QMSessionFile::Outcome;
using State = QMSessionFile::State;

// The quotes, the backslash and the letters outside ASCII make the writer escape and the reader
// undo it. 0.4f has no exact binary value, so the text must carry enough digits for the same float
// to come back, while 42.375 and -0.25f are exact.
State sampleState() {
    State state;
    state.playlistFile = "/music/Été \"live\"/evening.qm3";
    state.current = 2;
    state.currentSource = "/music/Été \"live\"/03 \\ third.flac";
    state.position = 42.375;
    state.volume = 0.4f;
    state.balance = -0.25f;
    state.analyzer = false;
    return state;
}

// The sources are an absolute path, a relative path and a URL, because a reader might treat each
// of these differently.
std::unique_ptr<QMPlaylist> samplePlaylist() {
    auto playlist = std::make_unique<QMPlaylist>();
    playlist->name = "Evening — live";
    const char* sources[] = {"/nowhere/01 one.flac", "relative/two.mp3", "http://127.0.0.1:9/radio"};
    for (const char* source : sources) {
        auto entry = std::make_unique<QMPlaylistEntry>();
        entry->source = source;
        entry->title = std::string("Title of ") + source;
        entry->artist = "Artist";
        entry->album = "Album";
        entry->length = 61;
        playlist->addEntry(std::move(entry));
    }
    return playlist;
}

// Adds three levels below the scratch path, so a write into it succeeds only if the writer makes
// the whole chain of folders first.
std::string folder(const std::string& name) {
    return scratchPath(name) + "/not/made/yet";
}

TEST(SessionFile, TheStateComesBackAsItWasWritten) {
    const State state = sampleState();
    State read;
    // Differs from the 0.4 in the sample, so a parse that left the volume alone would be noticed.
    read.volume = 0.9f;
    EXPECT_EQ(QMSessionFile::parseState(QMSessionFile::composeState(state), read), Outcome::ok);
    EXPECT_EQ(read, state);

    // The second half sends the same text through a file, so a failure here but not above points
    // to the reading or writing of files.
    const std::string where = folder("state");
    ASSERT_TRUE(QMSessionFile::writeStateText(where, QMSessionFile::composeState(state)));
    State fromFile;
    EXPECT_EQ(QMSessionFile::readState(where, fromFile), Outcome::ok);
    EXPECT_EQ(fromFile, state);
    // One line, as the other files of the program.
    EXPECT_EQ(readFile(QMSessionFile::statePath(where)).find('\n'), std::string::npos);
}

TEST(SessionFile, ThePlaylistComesBackWithItsNameEntriesAndSourcesAsTheyWere) {
    const auto playlist = samplePlaylist();
    const std::string where = folder("playlist");
    ASSERT_TRUE(QMSessionFile::writePlaylistText(where, QMPlaylistFileQM3::compose(*playlist)));
    std::unique_ptr<QMPlaylist> read;
    ASSERT_EQ(QMSessionFile::readPlaylist(where, read), Outcome::ok);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->name, playlist->name);
    // The counts must agree before the loop, which asks both playlists for the same index.
    ASSERT_EQ(read->count(), playlist->count());
    for (std::int64_t i = 0; i < read->count(); ++i) {
        // A relative source is not resolved against the state folder.
        EXPECT_EQ(read->entryAt(i).source, playlist->entryAt(i).source);
        EXPECT_EQ(read->entryAt(i).title, playlist->entryAt(i).title);
        EXPECT_EQ(read->entryAt(i).length, 61);
    }
}

TEST(SessionFile, AMissingSessionIsAFirstStart) {
    const std::string where = folder("missing");
    // Starts filled in, so the defaults seen below must have been put there by the read. The
    // playlist further down starts with three entries for the same reason.
    State state = sampleState();
    EXPECT_EQ(QMSessionFile::readState(where, state), Outcome::missing);
    EXPECT_EQ(state, State{});
    std::unique_ptr<QMPlaylist> playlist = samplePlaylist();
    EXPECT_EQ(QMSessionFile::readPlaylist(where, playlist), Outcome::missing);
    // A missing file still yields a playlist object, an empty one, so a caller can use the pointer
    // without a null check.
    ASSERT_TRUE(playlist);
    EXPECT_EQ(playlist->count(), 0);
}

TEST(SessionFile, EveryCutOfTheStateIsDamagedAndGivesTheDefaults) {
    const std::string text = QMSessionFile::composeState(sampleState());
    // Runs from the empty text to the one that lacks only its last character; the full text is
    // left out because it is valid. This also holds the composer to ending on a character that
    // matters: after a closing newline, the cut before it would still parse.
    for (std::size_t length = 0; length < text.size(); ++length) {
        // Made anew for each cut, since the parse before it has already reset the state to its
        // defaults.
        State state = sampleState();
        EXPECT_EQ(QMSessionFile::parseState(text.substr(0, length), state), Outcome::damaged) << length;
        EXPECT_EQ(state, State{}) << length;
    }
}

TEST(SessionFile, EveryCutOfThePlaylistIsDamagedAndGivesAnEmptyPlaylist) {
    const std::string text = QMPlaylistFileQM3::compose(*samplePlaylist());
    for (std::size_t length = 0; length < text.size(); ++length) {
        // Starts as null, so the parser has to supply the empty playlist itself, even for a cut at
        // length 0.
        std::unique_ptr<QMPlaylist> playlist;
        EXPECT_EQ(QMSessionFile::parsePlaylist(text.substr(0, length), playlist), Outcome::damaged) << length;
        ASSERT_TRUE(playlist);
        EXPECT_EQ(playlist->count(), 0) << length;  // not the entries before the cut
    }
}

TEST(SessionFile, GarbageAndValuesOfTheWrongKindAreDamage) {
    // Both parsers get each of these texts. 4294967296 is 2 to the power 32, which would turn into
    // the believable index 0 if it were cut to 32 bits. The long runs of brackets would exhaust
    // the stack of a parser that recursed once per level without a limit; the last text closes all
    // its brackets, so it is not refused for being cut short.
    const std::vector<std::string> damaged = {
        "",
        "\x89PNG\r\n\x1a\n garbage \xff\xfe",
        "null",
        "[1,2,3]",
        "\"session\"",
        R"({"volume":0.4} trailing)",
        R"({"volume":"loud"})",
        R"({"analyzer":1})",
        R"({"current":1.5})",
        R"({"current":4294967296})",
        R"({"position":null})",
        R"({"playlistFile":["/a.qm3"]})",
        R"({"currentSource":7})",
        std::string(200000, '['),
        "{\"volume\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
    };
    for (const std::string& text : damaged) {
        State state = sampleState();
        // The message shows 40 characters at most, as some texts are 200000 long.
        EXPECT_EQ(QMSessionFile::parseState(text, state), Outcome::damaged) << text.substr(0, 40);
        EXPECT_EQ(state, State{});
        std::unique_ptr<QMPlaylist> playlist;
        EXPECT_EQ(QMSessionFile::parsePlaylist(text, playlist), Outcome::damaged) << text.substr(0, 40);
        ASSERT_TRUE(playlist);
        EXPECT_EQ(playlist->count(), 0);
    }
}

TEST(SessionFile, ValuesOutOfRangeAreBroughtIntoItAndMissingKeysKeepTheirDefaults) {
    struct Case {
        const char* text;
        State expected;
    };
    // Builds an expected state from the defaults plus one change. As whole states are compared,
    // each case also checks that the other fields hold their defaults.
    auto with = [](auto change) {
        State state;
        change(state);
        return state;
    };
    const Case cases[] = {
        {R"({"volume":7})", with([](State& s) { s.volume = 1.0f; })},
        {R"({"volume":-0.5})", with([](State& s) { s.volume = 0.0f; })},
        {R"({"balance":3e9})", with([](State& s) { s.balance = 1.0f; })},
        {R"({"balance":-2})", with([](State& s) { s.balance = -1.0f; })},
        {R"({"position":-5})", with([](State& s) { s.position = 0.0; })},
        {R"({"current":-7})", with([](State& s) { s.current = -1; })},
        {R"({"volume":0.25,"volume":0.75})", with([](State& s) { s.volume = 0.25f; })},  // the first counts
        {R"({"unknown":{"deep":[1,2]},"analyzer":false})", with([](State& s) { s.analyzer = false; })},
        {R"({})", State{}},
    };
    for (const Case& c : cases) {
        // Parsing starts from the sample and not from the defaults, so a key that is absent must
        // be reset: after {"volume":7} the volume is 1 and the sample's playlist path is gone.
        State state = sampleState();
        EXPECT_EQ(QMSessionFile::parseState(c.text, state), Outcome::ok) << c.text;
        EXPECT_EQ(state, c.expected) << c.text;
    }
}

// JSON has no way to write NaN or infinity. An infinite value is not clamped as a large finite one
// is: a balance of 3e9 in the text reads as 1, but minus infinity comes back as the start balance
// and not as -1.
TEST(SessionFile, ValuesJsonCannotHoldAreWrittenAsTheirDefaults) {
    State state = sampleState();
    state.position = std::numeric_limits<double>::quiet_NaN();
    state.volume = std::numeric_limits<float>::infinity();
    state.balance = -std::numeric_limits<float>::infinity();
    State read;
    ASSERT_EQ(QMSessionFile::parseState(QMSessionFile::composeState(state), read), Outcome::ok);
    EXPECT_EQ(read.position, 0.0);
    EXPECT_EQ(read.volume, kPlaybackStartVolume);
    EXPECT_EQ(read.balance, kPlaybackStartBalance);
    // One bad number costs only its own field; the rest of the state is still saved.
    EXPECT_EQ(read.current, 2);
}

TEST(SessionFile, SomethingThatIsNoFileIsDamage) {
    const std::string where = scratchPath("folders");
    // Folders stand where the two files belong, so the paths exist but cannot be read as files.
    // That has to count as damage and not as a first start.
    std::filesystem::create_directories(QMSessionFile::statePath(where));
    std::filesystem::create_directories(QMSessionFile::playlistPath(where));
    State state = sampleState();
    EXPECT_EQ(QMSessionFile::readState(where, state), Outcome::damaged);
    EXPECT_EQ(state, State{});
    std::unique_ptr<QMPlaylist> playlist;
    EXPECT_EQ(QMSessionFile::readPlaylist(where, playlist), Outcome::damaged);
    ASSERT_TRUE(playlist);
    EXPECT_EQ(playlist->count(), 0);
    // And it is not replaced.
    EXPECT_FALSE(QMSessionFile::writeStateText(where, QMSessionFile::composeState(State{})));
    // The refused write must leave the folder in place, as it may hold something of the user's.
    EXPECT_TRUE(std::filesystem::is_directory(QMSessionFile::statePath(where)));
}

TEST(SessionFile, ADamagedFileIsKeptAsideByTheSaveThatReplacesIt) {
    const std::string where = scratchPath("aside");
    std::filesystem::create_directories(where);
    // The first 50 characters stand for a save that broke off; the next read must find them
    // damaged before the save is asked to keep them.
    const std::string cut = QMPlaylistFileQM3::compose(*samplePlaylist()).substr(0, 50);
    ASSERT_TRUE(writeFile(QMSessionFile::playlistPath(where), cut));
    std::unique_ptr<QMPlaylist> playlist;
    ASSERT_EQ(QMSessionFile::readPlaylist(where, playlist), Outcome::damaged);

    const std::string fresh = QMPlaylistFileQM3::compose(QMPlaylist());
    // The last argument asks for the old file to be kept. Its bytes must then be found unchanged
    // under the .malformed name, with the new text in its place.
    ASSERT_TRUE(QMSessionFile::writePlaylistText(where, fresh, true));
    EXPECT_EQ(readFile(QMSessionFile::playlistPath(where) + ".malformed"), cut);
    EXPECT_EQ(readFile(QMSessionFile::playlistPath(where)), fresh);
    // A later save keeps nothing aside.
    ASSERT_TRUE(QMSessionFile::writePlaylistText(where, fresh));
    // The first .malformed file is still there, so another one kept aside would need a further
    // name, which is looked for here.
    EXPECT_FALSE(std::filesystem::exists(QMSessionFile::playlistPath(where) + ".malformed.1"));
}

}  // namespace
