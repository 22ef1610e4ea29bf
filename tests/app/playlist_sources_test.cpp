// What the command line and the add-files dialog add: the file types, and
// folders read for their audio files in name order.
#include "app/playlist_sources.h"

#include <gtest/gtest.h>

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
        {"folder.mp3/file", false, false}, {"trailing.", false, false},    {"list.m3u8", false, true},
        {"list.QM3", false, true},         {"list.qmx", false, true},      {"list.qm2", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hasAudioFileType(c.name), c.audio) << c.name;
        EXPECT_EQ(hasPlaylistFileType(c.name), c.playlist) << c.name;
    }
    EXPECT_EQ(audioFileTypes().size(), 18);
    EXPECT_EQ(playlistFileTypes(), (QStringList{"qm3", "qmx", "qm2", "m3u", "m3u8"}));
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

TEST(PlaylistSources, FoldersThatCannotBeReadGiveNothing) {
    EXPECT_TRUE(audioFilesInFolder(scratchPath("no such folder")).empty());
    const std::string file = scratchPath("plain.mp3");
    ASSERT_TRUE(writeFile(file, "x"));
    EXPECT_TRUE(audioFilesInFolder(file).empty());
}

}  // namespace
