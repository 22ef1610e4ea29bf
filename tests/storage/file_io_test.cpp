// Saving without ever losing the old file: a writer killed at any point, a
// folder that cannot be written, a full disk; permissions and links kept;
// reading never blocks on what is not a regular file.
#include "storage/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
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
// The names in `folder` besides `keep` and the lock file a store keeps
// beside it.
std::vector<std::string> otherNames(const std::string& folder, const std::string& keep) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name != keep && name != keep + ".lock") names.push_back(name);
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
    // For a store, a store (a save keeps a file it cannot read aside).
    const std::string old = std::string(c.kind) == "store"
                                ? QMInternalPlaylistManager::compose({{"/old.qm3", "the old store, which must stay"}})
                                : "the old file, which must stay";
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

TEST(ReplaceFileAtomically, FailsOnAMissingFolderOrAnEmptyPath) {
    const std::string folder = freshFolder("not-files");
    EXPECT_FALSE(halyard::storage::replaceFileAtomically(folder + "/missing/x.qm3", "x"));
    EXPECT_FALSE(halyard::storage::replaceFileAtomically("", "x"));
    EXPECT_TRUE(otherNames(folder, "").empty());
}

struct NodeCase {
    const char* name;
    // Makes the node at the path; false when this process cannot.
    bool (*make)(const std::string& path);
    mode_t type;  // S_IFCHR, S_IFIFO, ...
};

bool makeDevice(const std::string& path) {
    // The numbers of /dev/full: a rename over it would have taken its name.
    return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
}
bool makeFifo(const std::string& path) {
    return ::mkfifo(path.c_str(), 0666) == 0;
}
bool makeFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0;
}
bool makeSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

class SaveOverANode : public ::testing::TestWithParam<NodeCase> {};

// A playlist saved to a device, a FIFO, a socket or a folder, by its name or
// through a symbolic link: refused, the node stays what it was, and nothing
// is written beside it.
TEST_P(SaveOverANode, IsRefusedAndWritesNothing) {
    const NodeCase& c = GetParam();
    const std::string folder = freshFolder(std::string("node-") + c.name);
    const std::string node = folder + "/node.qm3";
    if (!c.make(node)) GTEST_SKIP() << "cannot make a " << c.name << " here (a device needs root)";
    const std::string link = folder + "/link.qm3";
    fs::create_symlink("node.qm3", link);

    auto playlist = std::make_unique<QMPlaylist>();
    playlist->name = "Never written";
    for (const std::string& path : {node, link}) {
        EXPECT_FALSE(QMPlaylistFileQM3().save(*playlist, path)) << path;
        EXPECT_FALSE(halyard::storage::replaceFileAtomically(path, "bytes")) << path;
    }
    struct stat st {};
    ASSERT_EQ(::lstat(node.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    EXPECT_TRUE(fs::is_symlink(link));
    std::vector<std::string> names = otherNames(folder, "");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"link.qm3", "node.qm3"}));
}

INSTANTIATE_TEST_SUITE_P(Nodes, SaveOverANode,
                         ::testing::Values(NodeCase{"device", &makeDevice, S_IFCHR},
                                           NodeCase{"fifo", &makeFifo, S_IFIFO},
                                           NodeCase{"socket", &makeSocket, S_IFSOCK},
                                           NodeCase{"folder", &makeFolder, S_IFDIR}),
                         halyard::test::ParamName{});

// A link whose target does not exist yet stays a link, and the save creates
// its target, also at the end of a chain of links; a loop of links is
// refused.
TEST(ReplaceFileAtomically, CreatesTheTargetOfADanglingLinkAndKeepsTheLink) {
    const std::string folder = freshFolder("dangling");
    fs::create_directories(folder + "/real");
    const std::string relative = folder + "/relative.qm3";
    fs::create_symlink("real/relative-target.qm3", relative);
    const std::string absolute = folder + "/absolute.qm3";
    fs::create_symlink(folder + "/real/absolute-target.qm3", absolute);
    const std::string chain = folder + "/chain.qm3";
    fs::create_symlink("relative.qm3", chain);  // to the relative link, whose target is made first

    ASSERT_TRUE(halyard::storage::replaceFileAtomically(relative, "one"));
    ASSERT_TRUE(halyard::storage::replaceFileAtomically(absolute, "two"));
    EXPECT_TRUE(fs::is_symlink(relative));
    EXPECT_TRUE(fs::is_symlink(absolute));
    EXPECT_EQ(readFile(folder + "/real/relative-target.qm3"), "one");
    EXPECT_EQ(readFile(folder + "/real/absolute-target.qm3"), "two");
    ASSERT_TRUE(halyard::storage::replaceFileAtomically(chain, "three"));
    EXPECT_TRUE(fs::is_symlink(chain));
    EXPECT_EQ(readFile(folder + "/real/relative-target.qm3"), "three");

    const std::string loopA = folder + "/loop-a.qm3";
    const std::string loopB = folder + "/loop-b.qm3";
    fs::create_symlink("loop-b.qm3", loopA);
    fs::create_symlink("loop-a.qm3", loopB);
    EXPECT_FALSE(halyard::storage::replaceFileAtomically(loopA, "never"));
    EXPECT_TRUE(fs::is_symlink(loopA));
    EXPECT_TRUE(fs::is_symlink(loopB));
    std::vector<std::string> names = otherNames(folder + "/real", "");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"absolute-target.qm3", "relative-target.qm3"}));
}

// Names up to the file system's limit of 255 bytes, in ASCII and in UTF-8
// (the temporary name is cut on a character boundary), save and load back.
TEST(ReplaceFileAtomically, SavesFilesWhoseNamesReachTheFileSystemsLimit) {
    const std::string folder = freshFolder("long-names");
    std::vector<std::string> names;
    for (std::size_t length : {240, 248, 250, 254, 255}) {
        names.push_back(std::string(length - 4, 'n') + ".qm3");
    }
    std::string utf8;
    while (utf8.size() + 2 <= 251) utf8 += "\xc3\xa9";  // é
    names.push_back(utf8 + std::string(251 - utf8.size(), 'x') + ".qm3");
    ASSERT_EQ(names.back().size(), 255u);

    for (const std::string& name : names) {
        auto playlist = std::make_unique<QMPlaylist>();
        playlist->name = "Length " + std::to_string(name.size());
        const std::string path = folder + "/" + name;
        ASSERT_TRUE(QMPlaylistFileQM3().save(*playlist, path)) << name.size();
        EXPECT_EQ(QMPlaylistFileQM3().load(path)->name, playlist->name);
    }
    EXPECT_EQ(otherNames(folder, "").size(), names.size()) << "a temporary file was left behind";
}

// The temporary file a killed save left: removed by the next save into its
// folder once it is an hour old, kept while it is younger; nothing else of
// the folder is touched.
TEST(ReplaceFileAtomically, RemovesTemporaryFilesOfKilledSavesOnceAnHourOld) {
    const std::string folder = freshFolder("stale");
    const std::string path = folder + "/list.qm3";
    std::mt19937 random(777);
    std::vector<std::string> left;
    for (int round = 0; round < 200 && left.empty(); ++round) {
        int out = -1;
        const pid_t pid = spawnWriter({"loop", "qm3", path, "5000"}, &out);
        ASSERT_GT(pid, 0);
        char ready[6] = {};
        ASSERT_EQ(read(out, ready, sizeof ready), 6);
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(random)));
        kill(pid, SIGKILL);
        waitExit(pid);
        close(out);
        left = otherNames(folder, "list.qm3");
    }
    ASSERT_EQ(left.size(), 1u) << "no kill landed inside a save";
    const std::string stale = folder + "/" + left.front();
    const std::string young = folder + "/.list.qm3.halyard-save.young1";
    ASSERT_TRUE(writeFile(young, readFile(stale)));

    // Beside them, what is not a killed save's file, however old: the user's
    // own hidden files, a link and a folder that look like one.
    const std::vector<std::string> others = {".list.qm3.swp", ".halyard-save.abcdef",
                                             "list.qm3.halyard-save.abcdef", ".list.qm3.halyard-save.ab-def"};
    for (const std::string& name : others) ASSERT_TRUE(writeFile(folder + "/" + name, "keep"));
    fs::create_symlink("list.qm3", folder + "/.link.halyard-save.Link01");
    fs::create_directories(folder + "/.dir.halyard-save.Fold01");

    const timespec hoursAgo[2] = {{std::time(nullptr) - 7200, 0}, {std::time(nullptr) - 7200, 0}};
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().filename() == ".list.qm3.halyard-save.young1") continue;
        ASSERT_EQ(::utimensat(AT_FDCWD, e.path().c_str(), hoursAgo, AT_SYMLINK_NOFOLLOW), 0) << e.path();
    }

    ASSERT_TRUE(
        halyard::storage::replaceFileAtomically(folder + "/other.qm3", "a save into the same folder"));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(young));
    for (const std::string& name : others) EXPECT_EQ(readFile(folder + "/" + name), "keep") << name;
    EXPECT_TRUE(fs::is_symlink(folder + "/.link.halyard-save.Link01"));
    EXPECT_TRUE(fs::is_directory(folder + "/.dir.halyard-save.Fold01"));
    EXPECT_TRUE(fs::exists(path));
}

TEST(ReadWholeFile, TellsMissingFromUnreadableAndNeverBlocksOnAFifo) {
    const std::string folder = freshFolder("reading");
    std::string out = "stale";
    EXPECT_EQ(halyard::storage::readWholeFile(folder + "/none", out), halyard::storage::ReadResult::missing);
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
