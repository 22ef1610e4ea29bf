// The playlist store: first run, registration, the text written, restart,
// malformed and hostile store files, which are kept aside before they are
// replaced.
#include "storage/QMInternalPlaylistManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/storage/playlist_test_util.h"
#include "tests/support/fixtures.h"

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
        RegistrationCase{"SamePathKeepsItsFirstNameAndTheCurrentIndex",
                         {{"A", "/a.qm3"}, {"B", "/b.qm3"}, {"Renamed", "/a.qm3"}},
                         {{"/a.qm3", "A"}, {"/b.qm3", "B"}}, 1},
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
    store.load();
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
    EXPECT_FALSE(store.save());
    EXPECT_EQ(store.items, (Items{{"/a.qm3", "A"}}));
}

}  // namespace
