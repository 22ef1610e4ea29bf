// The format chosen by extension, the folder of a playlist file and the
// resolution of the sources written in it.
#include "storage/QMPlaylistFileFactory.h"

#include <gtest/gtest.h>

#include <string>

#include "storage/QMPlaylistFileM3U.h"
#include "storage/QMPlaylistFilePLS.h"
#include "storage/QMPlaylistFileXSPF.h"
#include "storage/QMPlaylistFileQM3.h"

namespace {

struct FormatCase {
    const char* path;
    bool m3u;
    const char* other = "";  // "pls" or "xspf": that reader
};

class QMPlaylistFileFactoryChoice : public ::testing::TestWithParam<FormatCase> {};

TEST_P(QMPlaylistFileFactoryChoice, GoesByTheExactExtension) {
    QMPlaylistFileFactory factory;
    std::unique_ptr<IQMPlaylistFile> file = factory.createPlaylistFile(GetParam().path);
    ASSERT_NE(file, nullptr);
    const std::string other = GetParam().other;
    EXPECT_EQ(QMPlaylistFileFactory::isEntryList(GetParam().path), GetParam().m3u || !other.empty());
    if (GetParam().m3u) {
        EXPECT_NE(dynamic_cast<QMPlaylistFileM3U*>(file.get()), nullptr) << GetParam().path;
    } else if (other == "pls") {
        EXPECT_NE(dynamic_cast<QMPlaylistFilePLS*>(file.get()), nullptr) << GetParam().path;
    } else if (other == "xspf") {
        EXPECT_NE(dynamic_cast<QMPlaylistFileXSPF*>(file.get()), nullptr) << GetParam().path;
    } else {
        EXPECT_NE(dynamic_cast<QMPlaylistFileQM3*>(file.get()), nullptr) << GetParam().path;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QMPlaylistFileFactoryChoice,
    ::testing::Values(FormatCase{"mix.qm3", false}, FormatCase{"/l/mix.m3u", true},
                      FormatCase{"/l/mix.m3u8", true}, FormatCase{"/l/mix.qmx", true},
                      FormatCase{"/l/mix.qm2", false}, FormatCase{"/l/mix.M3U", false},
                      FormatCase{"/l/mix.QM3", false}, FormatCase{"/l/mix.", false},
                      FormatCase{"/l/mix", false}, FormatCase{"/music.d/mix", false},
                      FormatCase{"/l/mix.m3u.qm3", false}, FormatCase{"/l/mix.qm3.m3u", true},
                      FormatCase{"/l/mix.m3u ", false}, FormatCase{"", false},
                      FormatCase{".m3u", true}, FormatCase{"C:\\lists\\mix.m3u8", true},
                      FormatCase{"/l/radio.pls", false, "pls"}, FormatCase{"/l/radio.PLS", false},
                      FormatCase{"/l/mix.xspf", false, "xspf"}, FormatCase{"/l/mix.xspf.qm3", false},
                      FormatCase{"/l.pls/mix", false}));

struct ResolveCase {
    const char* source;
    const char* folder;
    const char* result;
};

class ResolveSourcePath : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveSourcePath, PlacesRelativeSourcesInTheFolder) {
    EXPECT_EQ(resolveSourcePath(GetParam().source, GetParam().folder), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveSourcePath,
    ::testing::Values(ResolveCase{"a.mp3", "/lists/", "/lists/a.mp3"},
                      ResolveCase{"sub/a.mp3", "/lists/", "/lists/sub/a.mp3"},
                      ResolveCase{"/abs/a.mp3", "/lists/", "/abs/a.mp3"},
                      ResolveCase{"\\abs\\a.mp3", "/lists/", "\\abs\\a.mp3"},
                      ResolveCase{"C:\\m\\a.mp3", "/lists/", "/lists/C:\\m\\a.mp3"},
                      ResolveCase{"../a.mp3", "/lists/", "/lists/../a.mp3"},
                      ResolveCase{"http://127.0.0.1/a", "/lists/", "http://127.0.0.1/a"},
                      ResolveCase{"file:///m/a.mp3", "/lists/", "file:///m/a.mp3"},
                      ResolveCase{"odd name://x", "/lists/", "odd name://x"},
                      ResolveCase{"data:audio/mpeg;base64,AA", "/lists/", "data:audio/mpeg;base64,AA"},
                      ResolveCase{"mms:x", "/nonexistent/", "mms:x"},
                      ResolveCase{"a.mp3", "", "a.mp3"}, ResolveCase{"sub/a.mp3", "", "sub/a.mp3"},
                      ResolveCase{"", "/lists/", "/lists/"},
                      ResolveCase{"a.mp3", "C:\\lists\\", "C:\\lists\\a.mp3"}));

struct FolderCase {
    const char* path;
    const char* folder;
};

class PlaylistFolderOf : public ::testing::TestWithParam<FolderCase> {};

TEST_P(PlaylistFolderOf, EndsAtTheLastSeparator) {
    EXPECT_EQ(playlistFolderOf(GetParam().path), GetParam().folder);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlaylistFolderOf,
                         ::testing::Values(FolderCase{"/lists/x.qm3", "/lists/"},
                                           FolderCase{"x.qm3", ""}, FolderCase{"/x.qm3", "/"},
                                           FolderCase{"C:\\lists\\x.qm3", "C:\\lists\\"},
                                           FolderCase{"/a\\b/c.qm3", "/a\\b/"},
                                           FolderCase{"/a/b\\c.qm3", "/a/b\\"},
                                           FolderCase{"/lists/", "/lists/"}, FolderCase{"", ""}));

}  // namespace
