// The folder picture chosen beside an audio file, on real folders: names and
// types in any case, the largest within the bound, ties by name, files only.
#include "artwork/folder_cover_art.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fixtures.h"

namespace {

using namespace halyard::test;
namespace fs = std::filesystem;

// Each case builds its own folder of files and asks for the picture beside a track in it. In the
// tie case front.png and cover.png both hold 20 bytes, and cover.png must win although it is
// written second, so the order of creation does not decide.
TEST(FolderCoverArt, TheLargestPictureByItsNameWithinTheBound) {
    const struct {
        const char* name;
        std::vector<std::pair<const char*, std::size_t>> files;  // name and size ("/" ends a folder)
        std::uintmax_t limit;
        const char* chosen;  // "" for none
        const char* passedOver;
    } cases[] = {
        {"each name and type", {{"cover.jpg", 10}}, 100, "cover.jpg", ""},
        {"any case", {{"FOLDER.JPEG", 10}}, 100, "FOLDER.JPEG", ""},
        {"front webp", {{"Front.WebP", 10}}, 100, "Front.WebP", ""},
        {"the largest", {{"cover.jpg", 10}, {"folder.png", 30}, {"front.jpeg", 20}}, 100, "folder.png", ""},
        {"equal sizes: by name", {{"front.png", 20}, {"cover.png", 20}}, 100, "cover.png", ""},
        {"over the bound", {{"cover.jpg", 200}, {"folder.jpg", 50}}, 100, "folder.jpg", "cover.jpg"},
        {"only over the bound", {{"cover.jpg", 200}}, 100, "", "cover.jpg"},
        {"other names and types",
         {{"back.jpg", 10}, {"cover.gif", 10}, {"covers.png", 10}, {"cover", 10}, {"cover.jpg.bak", 10}, {".cover.jpg", 10}},
         100, "", ""},
        {"empty files", {{"cover.jpg", 0}}, 100, "", ""},
        {"folders by the name", {{"cover.jpg/", 0}, {"front.png", 5}}, 100, "front.png", ""},
        {"none", {}, 100, "", ""},
    };
    const fs::path root = scratchPath("folder cover art");
    // A picture left by an earlier run would still be a candidate and could change the choice.
    fs::remove_all(root);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's name is also its folder's name, so names must differ and hold no slash, or
        // cases would share or nest folders.
        const fs::path folder = root / c.name;
        fs::create_directories(folder);
        for (const auto& [name, size] : c.files) {
            const std::string file = name;
            if (file.ends_with('/')) {
                fs::create_directories(folder / file.substr(0, file.size() - 1));
            } else {
                // The bytes are no real image: the choice must rest on name and size alone.
                ASSERT_TRUE(writeFile((folder / file).string(), std::string(size, 'x')));
            }
        }
        // The track itself is never written; only its path is needed to find the folder.
        const std::string track = (folder / "01 track.flac").string();
        // Starts as a value no case expects, so a call that leaves it untouched fails even where
        // nothing is passed over.
        std::string passedOver = "unset";
        const std::string chosen = folderCoverArtPath(track, c.limit, &passedOver);
        // An empty name is compared as an empty string, since joining it to the folder would give
        // the folder's path with a slash.
        EXPECT_EQ(chosen, *c.chosen != '\0' ? (folder / c.chosen).string() : std::string());
        EXPECT_EQ(passedOver, *c.passedOver != '\0' ? (folder / c.passedOver).string() : std::string());
    }
}

TEST(FolderCoverArt, AddressesFifosAndMissingFoldersGiveNone) {
    const fs::path folder = scratchPath("folder cover fifo");
    // mkfifo and create_symlink below both fail if their name already exists.
    fs::remove_all(folder);
    fs::create_directories(folder);
    ASSERT_EQ(::mkfifo((folder / "cover.jpg").c_str(), 0600), 0);  // opening it would block
    EXPECT_EQ(folderCoverArtPath((folder / "a.mp3").string(), 100), "");
    EXPECT_EQ(folderCoverArtPath("http://127.0.0.1:9/cover.jpg/a.mp3", 100), "");
    EXPECT_EQ(folderCoverArtPath((folder / "gone" / "a.mp3").string(), 100), "");
    EXPECT_EQ(folderCoverArtPath("", 100), "");
    // Through a link to the picture.
    ASSERT_TRUE(writeFile((folder / "real.jpg").string(), "pixels"));
    fs::create_symlink(folder / "real.jpg", folder / "front.jpg");
    // The link's own path is expected, not its target's, with the fifo still lying beside it as
    // cover.jpg.
    EXPECT_EQ(folderCoverArtPath((folder / "a.mp3").string(), 100), (folder / "front.jpg").string());
}

}  // namespace
