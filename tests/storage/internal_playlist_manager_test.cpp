// The playlist store: first run, registration, the text written, restart,
// malformed and hostile store files, which are kept aside before they are
// replaced.
#include "storage/QMInternalPlaylistManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/storage/playlist_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/fixtures.h"
#include "tests/support/log_recorder.h"

namespace {

using namespace halyard::test;
namespace fs = std::filesystem;
using Items = std::vector<QMInternalPlaylistManager::Item>;

std::string freshStore(const std::string& name) {
    const std::string dir = scratchPath("store-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir + "/playlists.json";
}

TEST(QMInternalPlaylistManager, FirstRunWithoutAFileStartsEmptyAndTheFirstSaveCreatesIt) {
    QMInternalPlaylistManager store;
    store.storagePath = freshStore("first");
    store.currentIndex = 3;
    store.load();
    EXPECT_EQ(store.count(), 0);
    EXPECT_EQ(store.currentIndex, 3);  // load leaves it alone
    store.addPlaylistFile("Evening", "/lists/evening.qm3");
    EXPECT_EQ(store.currentIndex, 0);
    ASSERT_TRUE(store.save());
    EXPECT_EQ(readFile(store.storagePath),
              R"({"entries":[{"source":"/lists/evening.qm3","name":"Evening"}]})");
    EXPECT_FALSE(fs::exists(store.storagePath + ".malformed"));
}

struct Registration {
    const char* name;
    const char* path;
};

struct RegistrationCase {
    const char* title;
    std::vector<Registration> calls;
    Items items;
    std::int32_t currentIndex;
};

class QMInternalPlaylistManagerRegistration : public ::testing::TestWithParam<RegistrationCase> {};

TEST_P(QMInternalPlaylistManagerRegistration, AddsNewPathsUnderNonEmptyNames) {
    QMInternalPlaylistManager store;
    for (const Registration& r : GetParam().calls) store.addPlaylistFile(r.name, r.path);
    EXPECT_EQ(store.items, GetParam().items);
    EXPECT_EQ(store.currentIndex, GetParam().currentIndex);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QMInternalPlaylistManagerRegistration,
    ::testing::Values(
        RegistrationCase{"One", {{"Evening", "/a.qm3"}}, {{"/a.qm3", "Evening"}}, 0},
        // One file, one item: registered again, it takes the new name.
        RegistrationCase{"SamePathTakesTheNewNameAndBecomesCurrent",
                         {{"A", "/a.qm3"}, {"B", "/b.qm3"}, {"Renamed", "/a.qm3"}},
                         {{"/a.qm3", "Renamed"}, {"/b.qm3", "B"}}, 0},
        RegistrationCase{"EmptyNameIsNeverRegistered", {{"", "/a.qm3"}}, {}, -1},
        RegistrationCase{"EmptyNameChangesNoCurrentIndex", {{"A", "/a.qm3"}, {"", "/b.qm3"}},
                         {{"/a.qm3", "A"}}, 0},
        RegistrationCase{"SameNameTwice", {{"Mix", "/a.qm3"}, {"Mix", "/b.qm3"}},
                         {{"/a.qm3", "Mix"}, {"/b.qm3", "Mix"}}, 1},
        RegistrationCase{"PathsCompareAsBytes", {{"A", "/a.qm3"}, {"A2", "/A.qm3"}, {"A3", "/a.qm3 "}},
                         {{"/a.qm3", "A"}, {"/A.qm3", "A2"}, {"/a.qm3 ", "A3"}}, 2}),
    ParamTitle{});

TEST(QMInternalPlaylistManager, IndexOfNameFindsTheFirstExactMatch) {
    QMInternalPlaylistManager store;
    store.items = {{"/a", "Mix"}, {"/b", "mix"}, {"/c", "Mix"}, {"/d", ""}};
    EXPECT_EQ(store.indexOfName("Mix"), 0);
    EXPECT_EQ(store.indexOfName("mix"), 1);
    EXPECT_EQ(store.indexOfName(""), 3);
    EXPECT_EQ(store.indexOfName("Mi"), -1);
    EXPECT_EQ(store.indexOfName("Mix "), -1);
    EXPECT_EQ(store.itemAt(2), (QMInternalPlaylistManager::Item{"/c", "Mix"}));
    EXPECT_THROW(store.itemAt(4), std::out_of_range);
}

TEST(QMInternalPlaylistManager, ItemsComeBackInOrderAfterARestartWithNoCurrentItem) {
    const std::string path = freshStore("restart");
    const Items items = {{"/l/b.qm3", "B"},
                         {"/l/a.m3u", "A \"quoted\" \\ / \n"},
                         {"/l/\xc3\xa9\xff.qm3", "Bytes \xff\x01"},
                         {"/l/c.qm3", "B"}};
    {
        QMInternalPlaylistManager store;
        store.storagePath = path;
        store.load();
        for (const auto& [source, name] : items) store.addPlaylistFile(name, source);
        ASSERT_TRUE(store.save());
    }
    QMInternalPlaylistManager again;
    again.storagePath = path;
    again.load();
    EXPECT_EQ(again.items, items);
    EXPECT_EQ(again.currentIndex, -1);
}

struct StoreTextCase {
    const char* name;
    std::string text;
    Items items;
    bool malformed;
};

class QMInternalPlaylistManagerText : public ::testing::TestWithParam<StoreTextCase> {};

// A malformed file keeps the items before its first bad element, and the
// file itself is kept aside, to the byte, when the first save replaces it.
TEST_P(QMInternalPlaylistManagerText, KeepsWhatIsReadableAndSetsAMalformedFileAside) {
    const StoreTextCase& c = GetParam();
    const std::string path = freshStore(c.name);
    ASSERT_TRUE(writeFile(path, c.text));
    QMInternalPlaylistManager store;
    store.storagePath = path;
    {
        halyard::test::LogRecorder log;
        store.load();
        // A malformed file is warned of, with what was read of it.
        EXPECT_EQ(log.count(halyard::log::Level::Warning, halyard::log::Category::Storage,
                            "the store of playlists " + path + " is damaged: " + std::to_string(c.items.size()) +
                                " playlists read"),
                  c.malformed ? 1 : 0)
            << log.text();
        EXPECT_EQ(log.records().size(), c.malformed ? 1u : 0u) << log.text();
    }
    EXPECT_EQ(store.items, c.items);
    store.addPlaylistFile("New", "/new.qm3");
    ASSERT_TRUE(store.save());
    Items written = c.items;
    written.emplace_back("/new.qm3", "New");
    EXPECT_EQ(readFile(path), QMInternalPlaylistManager::compose(written));
    if (c.malformed) {
        EXPECT_EQ(readFile(path + ".malformed"), c.text);
    } else {
        EXPECT_FALSE(fs::exists(path + ".malformed"));
    }
    // Only the first save after the load keeps the file aside.
    ASSERT_TRUE(store.save());
    EXPECT_FALSE(fs::exists(path + ".malformed.1"));
}

std::string deepText() {
    return R"({"entries":[{"source":"/a","name":"A"},{"x":)" + std::string(100000, '[') + "1" +
           std::string(100000, ']') + R"(,"source":"/b","name":"B"},)" + std::string(100000, '{');
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QMInternalPlaylistManagerText,
    ::testing::Values(
        StoreTextCase{"Empty", "", {}, false},
        StoreTextCase{"EmptyEntries", R"({"entries":[]})", {}, false},
        StoreTextCase{"OtherKeysIgnored",
                      R"({"v":2,"entries":[{"name":"A","source":"/a","extra":{"k":[1]}}],"more":null})",
                      {{"/a", "A"}}, false},
        StoreTextCase{"FirstOfEqualKeys",
                      R"({"entries":[{"source":"/a","source":"/x","name":"A","name":"X"}],"entries":[{"source":"/y","name":"Y"}]})",
                      {{"/a", "A"}}, false},
        StoreTextCase{"NulEndsAString", R"({"entries":[{"source":"/a\u0000/b","name":"A\u0000B"}]})",
                      {{"/a", "A"}}, false},
        StoreTextCase{"NotJson", "not json", {}, true},
        StoreTextCase{"TopLevelArray", R"([{"source":"/a","name":"A"}])", {}, true},
        StoreTextCase{"NoEntries", R"({"items":[]})", {}, true},
        StoreTextCase{"EntriesNotAnArray", R"({"entries":{"source":"/a","name":"A"}})", {}, true},
        StoreTextCase{"ElementNotAnObject",
                      R"({"entries":[{"source":"/a","name":"A"},"/b",{"source":"/c","name":"C"}]})",
                      {{"/a", "A"}}, true},
        StoreTextCase{"NameMissing",
                      R"({"entries":[{"source":"/a","name":"A"},{"source":"/b"},{"source":"/c","name":"C"}]})",
                      {{"/a", "A"}}, true},
        StoreTextCase{"SourceNotAString",
                      R"({"entries":[{"source":"/a","name":"A"},{"source":2,"name":"B"}]})",
                      {{"/a", "A"}}, true},
        StoreTextCase{"CutOff", R"({"entries":[{"source":"/a","name":"A"},{"source":"/b","name":"B"},{"sour)",
                      {{"/a", "A"}, {"/b", "B"}}, true},
        StoreTextCase{"DeepNesting", deepText(), {{"/a", "A"}, {"/b", "B"}}, true},
        StoreTextCase{"NumberTooBig", R"({"entries":[{"source":"/a","name":"A"}],"n":1e999})",
                      {{"/a", "A"}}, true}),
    ParamName{});

TEST(QMInternalPlaylistManager, EachMalformedFileIsKeptUnderANameOfItsOwn) {
    const std::string path = freshStore("kept");
    for (const char* text : {"first bad", "[\"second bad\"]", "{\"entries\":3}"}) {
        ASSERT_TRUE(writeFile(path, text));
        QMInternalPlaylistManager store;
        store.storagePath = path;
        store.load();
        ASSERT_TRUE(store.save());
        EXPECT_EQ(readFile(path), R"({"entries":[]})");
    }
    EXPECT_EQ(readFile(path + ".malformed"), "first bad");
    EXPECT_EQ(readFile(path + ".malformed.1"), "[\"second bad\"]");
    EXPECT_EQ(readFile(path + ".malformed.2"), "{\"entries\":3}");
}

TEST(QMInternalPlaylistManager, SomethingUnreadableAtThePathIsNeitherReadNorReplaced) {
    const std::string path = freshStore("folder");
    fs::create_directories(path + "/inside");
    QMInternalPlaylistManager store;
    store.storagePath = path;
    store.load();
    EXPECT_EQ(store.count(), 0);
    store.addPlaylistFile("A", "/a.qm3");
    EXPECT_FALSE(store.save());
    EXPECT_TRUE(fs::is_directory(path + "/inside"));
}

TEST(QMInternalPlaylistManager, SaveToAMissingFolderFailsAndKeepsTheItems) {
    QMInternalPlaylistManager store;
    store.storagePath = scratchPath("no such folder/playlists.json");
    store.addPlaylistFile("A", "/a.qm3");
    std::string reason;
    EXPECT_FALSE(store.save(&reason));
    EXPECT_EQ(reason, "No such file or directory");
    EXPECT_EQ(store.items, (Items{{"/a.qm3", "A"}}));

    // Without a path: nothing is written, no lock file made where the
    // process happens to be.
    const fs::path here = fs::current_path();
    fs::current_path(fs::path(freshStore("no-path")).parent_path());
    store.storagePath.clear();
    EXPECT_FALSE(store.save(&reason));
    EXPECT_EQ(reason, "No file name was given");
    EXPECT_FALSE(fs::exists(".lock"));
    fs::current_path(here);
}

// A name is kept up to 1,024 bytes, cut before the character that crosses
// the limit, whether it is registered or read from a store file.
TEST(QMInternalPlaylistManager, NamesAreCutToTheirFirst1024BytesAtACharacterBoundary) {
    const std::string e = "\xc3\xa9";          // é, two bytes
    const std::string euro = "\xe2\x82\xac";   // €, three bytes
    const std::string clef = "\xf0\x9d\x84\x9e";  // 𝄞, four bytes
    const struct {
        const char* title;
        std::string name;
        std::size_t kept;
    } cases[] = {
        {"short", "Evening", 7},
        {"exactly the limit", std::string(1024, 'a'), 1024},
        {"one over", std::string(1025, 'a'), 1024},
        {"two bytes across the limit", std::string(1023, 'a') + e + "tail", 1023},
        {"two bytes ending at the limit", std::string(1022, 'a') + e + "tail", 1024},
        {"three bytes across", std::string(1022, 'a') + euro, 1022},
        {"four bytes across", std::string(1021, 'a') + clef + clef, 1021},
        {"four bytes ending at the limit", std::string(1020, 'a') + clef + "b", 1024},
        {"eight megabytes", std::string(8 << 20, 'x'), 1024},
    };
    const std::string path = freshStore("long-names");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string expected = c.name.substr(0, c.kept);
        EXPECT_EQ(QMInternalPlaylistManager::boundedName(c.name), expected);

        QMInternalPlaylistManager store;
        store.addPlaylistFile(c.name, "/a.qm3");
        EXPECT_EQ(store.itemAt(0).second, expected);

        // A store file that holds the whole name (written by an older
        // version): read cut, and saved cut.
        ASSERT_TRUE(writeFile(path, QMInternalPlaylistManager::compose({{"/b.qm3", c.name}})));
        EXPECT_EQ(QMInternalPlaylistManager::read(path).items, (Items{{"/b.qm3", expected}}));
        QMInternalPlaylistManager fromFile;
        fromFile.storagePath = path;
        fromFile.load();
        ASSERT_TRUE(fromFile.save());
        EXPECT_EQ(readFile(path), QMInternalPlaylistManager::compose({{"/b.qm3", expected}}));
    }
}

// The three-way merge of a save: the changes made here since the last load
// or save, applied to the file as another process left it.
TEST(QMInternalPlaylistManager, MergingKeepsTheChangesOfBothSides) {
    const struct {
        const char* title;
        Items base, local, theirs, merged;
    } cases[] = {
        {"nothing changed here: theirs as it is", {{"/a", "A"}}, {{"/a", "A"}}, {{"/a", "A"}, {"/b", "B"}},
         {{"/a", "A"}, {"/b", "B"}}},
        {"added on both sides", {{"/a", "A"}}, {{"/a", "A"}, {"/c", "C"}}, {{"/a", "A"}, {"/b", "B"}},
         {{"/a", "A"}, {"/b", "B"}, {"/c", "C"}}},
        {"renamed there", {{"/a", "A"}}, {{"/a", "A"}}, {{"/a", "A2"}}, {{"/a", "A2"}}},
        {"renamed here", {{"/a", "A"}}, {{"/a", "A2"}}, {{"/a", "A"}}, {{"/a", "A2"}}},
        {"renamed on both sides: here wins", {{"/a", "A"}}, {{"/a", "Mine"}}, {{"/a", "Theirs"}},
         {{"/a", "Mine"}}},
        {"removed there", {{"/a", "A"}, {"/b", "B"}}, {{"/a", "A"}, {"/b", "B"}}, {{"/b", "B"}}, {{"/b", "B"}}},
        {"removed here", {{"/a", "A"}, {"/b", "B"}}, {{"/b", "B"}}, {{"/a", "A"}, {"/b", "B"}}, {{"/b", "B"}}},
        {"removed there, renamed here: registered again", {{"/a", "A"}}, {{"/a", "A2"}}, {}, {{"/a", "A2"}}},
        {"added on both sides under one path", {}, {{"/a", "Mine"}}, {{"/a", "Theirs"}}, {{"/a", "Mine"}}},
        {"a file deleted: what was added here", {{"/a", "A"}}, {{"/a", "A"}, {"/n", "N"}}, {}, {{"/n", "N"}}},
        {"the same path twice in theirs is listed once", {}, {}, {{"/a", "A"}, {"/a", "A again"}}, {{"/a", "A"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(QMInternalPlaylistManager::merge(c.base, c.local, c.theirs), c.merged);
    }
}

// What a read on another thread brings is put under the changes made
// meanwhile, or dropped when a save has read the file since.
TEST(QMInternalPlaylistManager, ContentsReadElsewhereAreAdoptedUnderTheChangesMadeMeanwhile) {
    const std::string path = freshStore("adopt");
    ASSERT_TRUE(writeFile(path, QMInternalPlaylistManager::compose({{"/a", "A"}, {"/b", "B"}})));

    // Nothing changed meanwhile: the list read, and a later save writes it
    // unchanged.
    {
        QMInternalPlaylistManager quiet;
        quiet.storagePath = path;
        ASSERT_TRUE(quiet.adoptContents(QMInternalPlaylistManager::read(path), quiet.generation()));
        EXPECT_EQ(quiet.items, (Items{{"/a", "A"}, {"/b", "B"}}));
        ASSERT_TRUE(quiet.save());
        EXPECT_EQ(QMInternalPlaylistManager::read(path).items, quiet.items);
    }

    QMInternalPlaylistManager store;
    store.storagePath = path;
    std::uint64_t generation = store.generation();
    QMInternalPlaylistManager::Contents read = QMInternalPlaylistManager::read(path);
    store.addPlaylistFile("New", "/new");
    store.addPlaylistFile("B renamed", "/b");
    ASSERT_TRUE(store.adoptContents(std::move(read), generation));
    EXPECT_EQ(store.items, (Items{{"/a", "A"}, {"/b", "B renamed"}, {"/new", "New"}}));
    EXPECT_EQ(store.currentIndex, 1);  // still the file registered last
    ASSERT_TRUE(store.save());
    EXPECT_EQ(QMInternalPlaylistManager::read(path).items, store.items);

    // Read, then a save before the read arrives: the save knows the newer
    // file, the read is dropped.
    generation = store.generation();
    read = QMInternalPlaylistManager::read(path);
    store.addPlaylistFile("Later", "/later");
    ASSERT_TRUE(store.save());
    EXPECT_FALSE(store.adoptContents(std::move(read), generation));
    EXPECT_EQ(store.count(), 4);
}

// Whether the store file at `path` holds the item (source, name).
bool onDisk(const std::string& path, const std::string& source, const std::string& name) {
    const Items items = QMInternalPlaylistManager::read(path).items;
    return std::find(items.begin(), items.end(), QMInternalPlaylistManager::Item{source, name}) != items.end();
}

// Waits (30 s at most) until the other process's save has put the item on
// the disk: its turn is over.
bool waitForTurn(const std::string& path, const std::string& source, const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!onDisk(path, source, name)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The other process's side of the test below: its own playlist renamed at
// each of its turns, then playlists added as fast as it can.
TEST(QMInternalPlaylistManager, DISABLED_SecondProcessOnTheStore) {
    const char* path = std::getenv("HALYARD_TEST_STORE");
    ASSERT_NE(path, nullptr);
    QMInternalPlaylistManager store;
    store.storagePath = path;
    store.load();
    for (int round = 0; round < 40; ++round) {
        // Its turn comes once the first process's rename of this round is
        // on the disk.
        ASSERT_TRUE(waitForTurn(path, "/lists/a.qm3", "A " + std::to_string(round))) << "no turn " << round;
        if (round > 0) {
            ASSERT_TRUE(onDisk(path, "/lists/b.qm3", "B " + std::to_string(round - 1))) << round;
        }
        store.addPlaylistFile("B " + std::to_string(round), "/lists/b.qm3");
        ASSERT_TRUE(store.save());
    }
    for (int i = 0; i < 40; ++i) {
        store.addPlaylistFile("B extra", "/lists/b-extra-" + std::to_string(i) + ".qm3");
        ASSERT_TRUE(store.save());
    }
}

// Two processes keep one store, each with its own copy in memory: taking
// turns, each renames its own playlist 40 times, and neither save drops
// the other's; then both add 40 playlists at once, and all are kept.
TEST(QMInternalPlaylistManager, TwoProcessesOnOneStoreKeepEachOthersPlaylists) {
    const std::string path = freshStore("two-processes");
    ChildProcess::Options options;
    options.setEnv = {{"HALYARD_TEST_STORE", path}};
    ChildProcess other({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                        "--gtest_filter=QMInternalPlaylistManager.DISABLED_SecondProcessOnTheStore"},
                       options);
    ASSERT_TRUE(other.started());

    QMInternalPlaylistManager store;
    store.storagePath = path;
    store.load();
    for (int round = 0; round < 40; ++round) {
        if (round > 0) {
            ASSERT_TRUE(waitForTurn(path, "/lists/b.qm3", "B " + std::to_string(round - 1)))
                << "no turn " << round << other.err();
            ASSERT_TRUE(onDisk(path, "/lists/a.qm3", "A " + std::to_string(round - 1))) << round;
        }
        store.addPlaylistFile("A " + std::to_string(round), "/lists/a.qm3");
        ASSERT_TRUE(store.save());
        // The other's playlist, as this process last saw it, is still there.
        if (round > 0) {
            EXPECT_EQ(store.itemAt(store.indexOfPath("/lists/b.qm3")).second, "B " + std::to_string(round - 1));
        }
    }
    for (int i = 0; i < 40; ++i) {
        store.addPlaylistFile("A extra", "/lists/a-extra-" + std::to_string(i) + ".qm3");
        ASSERT_TRUE(store.save());
    }
    ASSERT_TRUE(other.wait(std::chrono::seconds(60)));
    EXPECT_EQ(other.exitCode(), 0) << other.out() << other.err();
    EXPECT_THAT(other.out(), ::testing::HasSubstr("[  PASSED  ] 1 test"));

    Items expected = {{"/lists/a.qm3", "A 39"}, {"/lists/b.qm3", "B 39"}};
    for (const char* side : {"a", "b"}) {
        for (int i = 0; i < 40; ++i) {
            expected.emplace_back("/lists/" + std::string(side) + "-extra-" + std::to_string(i) + ".qm3",
                                  std::string(side[0] == 'a' ? "A" : "B") + " extra");
        }
    }
    Items items = QMInternalPlaylistManager::read(path).items;
    std::sort(items.begin(), items.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(items, expected);
}

}  // namespace
