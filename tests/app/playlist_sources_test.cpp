// What the command line and the add-files dialog add: the file types, and
// folders read for their audio files in name order.
#include "app/playlist_sources.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/support/fixtures.h"

namespace {

using namespace halyard::test;
namespace fs = std::filesystem;

TEST(PlaylistSources, FileTypesByTheirExtensionInAnyCase) {
    const struct {
        const char* name;
        bool audio;
        bool playlist;
    } cases[] = {
        {"song.mp3", true, false},         {"SONG.MP3", true, false},      {"a.b.flac", true, false},
        {"x.opus", true, false},           {"x.wv", true, false},          {"x.aiff", true, false},
        {"notes.txt", false, false},       {"song.mp3.txt", false, false}, {"mp3", false, false},
        {"folder.mp3/file", false, false}, {"trailing.", false, false},    {"list.m3u8", false, true}, {"radio.pls", false, true}, {"mix.xspf", false, true},
        {"list.QM3", false, true},         {"list.qmx", false, true},      {"list.qm2", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hasAudioFileType(c.name), c.audio) << c.name;
        EXPECT_EQ(hasPlaylistFileType(c.name), c.playlist) << c.name;
    }
    EXPECT_EQ(audioFileTypes().size(), 18);
    EXPECT_EQ(playlistFileTypes(), (QStringList{"qm3", "qmx", "qm2", "m3u", "m3u8", "pls", "xspf"}));
}

TEST(PlaylistSources, AFolderGivesItsAudioFilesInNameOrderWithItsSubfolders) {
    const fs::path root = scratchPath("music");
    fs::create_directories(root / "b disc" / "inner");
    fs::create_directories(root / "a disc");
    for (const char* name : {"10 ten.mp3", "2 two.FLAC", "1 one.wav", ".hidden.mp3", "cover.jpg", "notes.txt",
                             "a disc/track.ogg", "b disc/inner/deep.opus", "b disc/b.m4a"}) {
        ASSERT_TRUE(writeFile((root / name).string(), "x"));
    }
    fs::create_directory_symlink("..", root / "b disc" / "loop");  // back to the root
    fs::create_symlink("missing.mp3", root / "dangling.mp3");      // points nowhere
    fs::create_directories(root / "empty.mp3");                    // a folder with an audio name

    std::vector<std::string> names;
    for (const std::string& path : audioFilesInFolder(root.string())) {
        names.push_back(fs::path(path).lexically_relative(root).string());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"1 one.wav", "2 two.FLAC", "10 ten.mp3", "a disc/track.ogg",
                                               "b disc/b.m4a", "b disc/inner/deep.opus"}));
    // A walk that was cancelled (the application quits) stops at once.
    const std::atomic<bool> cancelled{true};
    EXPECT_TRUE(audioFilesInFolder(root.string(), &cancelled).empty());
}

// Names sort as the user's file manager shows them: the locale's collation,
// numbers by their value, case aside (equal names then in byte order).
TEST(PlaylistSources, AFoldersNamesSortByTheLocalesCollationWithNumbersByValue) {
    const fs::path root = scratchPath("collation");
    fs::create_directories(root);
    const std::vector<std::string> names = {"Zoë",   "emma", "Oslo", "10 ten", "Яблоко", "Ωmega", "Émile",
                                            "Apple", "日本", "Öl",   "2 two",  "Emma",   "Ångström"};
    for (const std::string& name : names) ASSERT_TRUE(writeFile((root / (name + ".mp3")).string(), "x"));
    const struct {
        QLocale locale;
        std::vector<std::string> order;
    } cases[] = {
        // Accents are a second thought: É with E, Å with A, Ö with O; Greek,
        // Cyrillic and Han after Latin.
        {QLocale(QLocale::English, QLocale::UnitedStates),
         {"2 two", "10 ten", "Ångström", "Apple", "Émile", "Emma", "emma", "Öl", "Oslo", "Zoë", "Ωmega", "Яблоко",
          "日本"}},
        // Swedish: Å and Ö are letters of their own after Z; É is an E.
        {QLocale(QLocale::Swedish, QLocale::Sweden),
         {"2 two", "10 ten", "Apple", "Émile", "Emma", "emma", "Oslo", "Zoë", "Ångström", "Öl", "Ωmega", "Яблоко",
          "日本"}},
        // No language chosen: the English order, not the code points'.
        {QLocale::c(),
         {"2 two", "10 ten", "Ångström", "Apple", "Émile", "Emma", "emma", "Öl", "Oslo", "Zoë", "Ωmega", "Яблоко",
          "日本"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        std::vector<std::string> found;
        for (const std::string& path : audioFilesInFolder(root.string(), nullptr, c.locale)) {
            const std::string file = fs::path(path).filename().string();
            found.push_back(file.substr(0, file.size() - 4));
        }
        EXPECT_EQ(found, c.order);
    }
}

TEST(PlaylistSources, FoldersThatCannotBeReadGiveNothing) {
    EXPECT_TRUE(audioFilesInFolder(scratchPath("no such folder")).empty());
    const std::string file = scratchPath("plain.mp3");
    ASSERT_TRUE(writeFile(file, "x"));
    EXPECT_TRUE(audioFilesInFolder(file).empty());
}

}  // namespace
