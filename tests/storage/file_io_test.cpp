// Saving without ever losing the old file: a writer killed at any point, a
// folder that cannot be written, a full disk; permissions and links kept;
// reading never blocks on what is not a regular file.
#include "storage/file_io.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "storage/QMInternalPlaylistManager.h"
#include "storage/QMPlaylistFileQM3.h"
#include "tests/storage/playlist_test_util.h"
#include "tests/storage/writer_content.h"
#include "tests/support/fixtures.h"

extern char** environ;

namespace {

using namespace halyard::test;
namespace fs = std::filesystem;

std::string expectedText(const std::string& kind, char version, int count) {
    if (kind == "qm3") return QMPlaylistFileQM3::compose(*writerPlaylist(version, count));
    return QMInternalPlaylistManager::compose(writerItems(version, count));
}

// The names in `folder` other than `keep`.
std::vector<std::string> otherNames(const std::string& folder, const std::string& keep) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().filename() != keep) names.push_back(e.path().filename().string());
    }
    return names;
}

std::string freshFolder(const std::string& name) {
    const std::string dir = scratchPath(name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Runs the writer helper; its standard output comes through *out when given.
pid_t spawnWriter(const std::vector<std::string>& args, int* out) {
    std::vector<std::string> argv = {STORAGE_WRITER};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = -1;
    if (posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (out != nullptr) {
        *out = fds[0];
    } else {
        close(fds[0]);
    }
    return pid;
}

int waitExit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class KilledWriter : public ::testing::TestWithParam<const char*> {};

// A writer that saves two versions in turn is killed with SIGKILL again and
// again at points spread over a whole save: each time the file holds one
// version whole. Temporary files left behind show that kills did land
// inside writes.
TEST_P(KilledWriter, LeavesTheOldOrTheNewFileWhole) {
    const std::string kind = GetParam();
    const int count = 5000;  // about half a megabyte
    const std::string a = expectedText(kind, 'A', count);
    const std::string b = expectedText(kind, 'B', count);
    const std::string folder = freshFolder("killed-" + kind);
    const std::string path = folder + "/list.json";

    std::mt19937 random(12345);
    int interrupted = 0;
    const int rounds = 60;
    for (int round = 0; round < rounds; ++round) {
        int out = -1;
        const pid_t pid = spawnWriter({"loop", kind, path, std::to_string(count)}, &out);
        ASSERT_GT(pid, 0);
        char ready[6] = {};
        ASSERT_EQ(read(out, ready, sizeof ready), 6) << "the writer did not finish its first save";
        // The time of one whole save, from the end of the first to the end
        // of the second; the kill falls anywhere in the two saves after it.
        const auto begin = std::chrono::steady_clock::now();
        char dot = 0;
        ASSERT_EQ(read(out, &dot, 1), 1);
        const auto oneSave = std::chrono::steady_clock::now() - begin;
        std::uniform_int_distribution<long long> delay(0, 2 * oneSave.count());
        std::this_thread::sleep_for(std::chrono::steady_clock::duration(delay(random)));
        kill(pid, SIGKILL);
        waitExit(pid);
        close(out);

        const std::string now = readFile(path);
        ASSERT_TRUE(now == a || now == b)
            << "round " << round << ": a cut or mixed file of " << now.size() << " bytes";
        const std::vector<std::string> left = otherNames(folder, "list.json");
        if (!left.empty()) ++interrupted;
        for (const auto& name : left) fs::remove(folder + "/" + name);
    }
    EXPECT_GE(interrupted, rounds / 12) << "too few kills landed inside a write";
    std::printf("%d of %d kills landed inside a write\n", interrupted, rounds);
}

INSTANTIATE_TEST_SUITE_P(Kinds, KilledWriter, ::testing::Values("qm3", "store"));

struct FailureCase {
    const char* name;
    const char* kind;
    bool asOtherUser;    // the writer runs as another user than the owner
    mode_t folderMode;   // of the folder, owned by this process's user
    mode_t fileMode;     // of the old file, likewise
    long fileSizeLimit;  // a disk that fills up during the write (0: none)
};

class FailedSave : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailedSave, ReportsFailureAndLeavesTheOldFileAndNoTemporaryFile) {
    const FailureCase& c = GetParam();
    if (c.asOtherUser && geteuid() != 0) GTEST_SKIP() << "switching users needs root";
    std::string tmpl = (fs::temp_directory_path() / "halyard-save-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::string folder = tmpl;
    const std::string path = folder + "/old.qm3";
    const std::string old = "the old file, which must stay";
    ASSERT_TRUE(writeFile(path, old));
    ASSERT_EQ(chmod(path.c_str(), c.fileMode), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);

    std::vector<std::string> args = {"once", c.kind, path, "20000"};
    if (c.asOtherUser) args.insert(args.end(), {"uid", "65534"});
    if (c.fileSizeLimit > 0) args.insert(args.end(), {"fsize", std::to_string(c.fileSizeLimit)});
    const pid_t pid = spawnWriter(args, nullptr);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(waitExit(pid), 1) << "save must report the failure";
    EXPECT_EQ(readFile(path), old);
    EXPECT_TRUE(otherNames(folder, "old.qm3").empty()) << "a temporary file was left behind";
    fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedSave,
    ::testing::Values(
        // A folder that others may enter and read but not write; the file
        // itself would let anyone write.
        FailureCase{"ReadOnlyFolderPlaylist", "qm3", true, 0755, 0666, 0},
        FailureCase{"ReadOnlyFolderStore", "store", true, 0755, 0666, 0},
        // A folder that anyone may write, holding a file that others may
        // only read.
        FailureCase{"ReadOnlyFilePlaylist", "qm3", true, 0777, 0644, 0},
        FailureCase{"ReadOnlyFileStore", "store", true, 0777, 0644, 0},
        FailureCase{"FullDiskPlaylist", "qm3", false, 0700, 0600, 65536},
        FailureCase{"FullDiskStore", "store", false, 0700, 0600, 65536}),
    halyard::test::ParamName{});

TEST(ReplaceFileAtomically, KeepsTheModeOfTheOldFileAndGivesANewOneTheUmask) {
    const std::string folder = freshFolder("modes");
    const std::string existing = folder + "/existing";
    ASSERT_TRUE(writeFile(existing, "old"));
    ASSERT_EQ(chmod(existing.c_str(), 0640), 0);
    ASSERT_TRUE(halyard::storage::replaceFileAtomically(existing, "new"));
    struct stat st {};
    ASSERT_EQ(stat(existing.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(existing), "new");

    const mode_t previous = umask(027);
    const std::string fresh = folder + "/fresh";
    const bool ok = halyard::storage::replaceFileAtomically(fresh, "x");
    umask(previous);
    ASSERT_TRUE(ok);
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);  // 0666 less 027
}

TEST(ReplaceFileAtomically, ReplacesTheTargetOfASymbolicLinkAndKeepsTheLink) {
    const std::string folder = freshFolder("links");
    fs::create_directories(folder + "/real");
    const std::string target = folder + "/real/playlists.json";
    const std::string link = folder + "/playlists.json";
    ASSERT_TRUE(writeFile(target, "old"));
    fs::create_symlink(target, link);
    ASSERT_TRUE(halyard::storage::replaceFileAtomically(link, "new"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFile(target), "new");
}

TEST(ReplaceFileAtomically, FailsOnAFolderAtThePathOrAMissingFolder) {
    const std::string folder = freshFolder("not-files");
    fs::create_directories(folder + "/dir");
    EXPECT_FALSE(halyard::storage::replaceFileAtomically(folder + "/dir", "x"));
    EXPECT_TRUE(fs::is_directory(folder + "/dir"));
    EXPECT_FALSE(halyard::storage::replaceFileAtomically(folder + "/missing/x.qm3", "x"));
    EXPECT_FALSE(halyard::storage::replaceFileAtomically("", "x"));
    EXPECT_EQ(otherNames(folder, "dir"), std::vector<std::string>{});
}

TEST(ReadWholeFile, TellsMissingFromUnreadableAndNeverBlocksOnAFifo) {
    const std::string folder = freshFolder("reading");
    std::string out = "stale";
    EXPECT_EQ(halyard::storage::readWholeFile(folder + "/none", out),
              halyard::storage::ReadResult::missing);
    EXPECT_EQ(out, "");
    EXPECT_EQ(halyard::storage::readWholeFile(folder, out), halyard::storage::ReadResult::unreadable);
    const std::string fifo = folder + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(halyard::storage::readWholeFile(fifo, out), halyard::storage::ReadResult::unreadable);
    EXPECT_EQ(halyard::storage::openRegularFile(fifo), nullptr);
    const std::string bytes("a\0b\xff", 4);
    ASSERT_TRUE(writeFile(folder + "/bytes", bytes));
    EXPECT_EQ(halyard::storage::readWholeFile(folder + "/bytes", out), halyard::storage::ReadResult::ok);
    EXPECT_EQ(out, bytes);
}

TEST(KeepAside, NeverOverwritesAnEarlierKeptCopy) {
    const std::string folder = freshFolder("aside");
    const std::string path = folder + "/playlists.json";
    for (const char* text : {"first", "second", "third"}) {
        ASSERT_TRUE(writeFile(path, text));
        ASSERT_TRUE(halyard::storage::keepAside(path));
        ASSERT_TRUE(halyard::storage::replaceFileAtomically(path, "replaced"));
    }
    EXPECT_EQ(readFile(path + ".malformed"), "first");
    EXPECT_EQ(readFile(path + ".malformed.1"), "second");
    EXPECT_EQ(readFile(path + ".malformed.2"), "third");
    EXPECT_EQ(readFile(path), "replaced");
    EXPECT_TRUE(halyard::storage::keepAside(folder + "/none"));  // nothing to keep
}

}  // namespace
