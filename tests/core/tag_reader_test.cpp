// Tags of many entries read at once on worker threads: the same entries in
// the same order as reading one after another, for readable, unreadable and
// hostile files alike; the work really spread over named threads; progress
// counted; a cancelled batch whole and in order.
#include "core/QMTagReader.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/QMPlaylist.h"
#include "tests/support/fixtures.h"
#include "tests/support/hostile_media.h"

namespace {

using namespace halyard::test;

// Sources of every kind the player meets, many times over.
const std::vector<std::string>& mixedSources() {
    static const std::vector<std::string> sources = [] {
        const std::string folder = scratchPath("tag_reader");
        std::filesystem::create_directories(folder);
        std::vector<std::string> kinds;
        int i = 0;
        for (const char* ext : {"mp3", "flac", "m4a", "ogg", "opus", "wav"}) {
            const std::string path = folder + "/tagged " + std::to_string(i) + "." + ext;
            EXPECT_TRUE(makeTone(path, 1.0 + i, 440.0, std::string(ext) == "opus" ? 48000 : 44100));
            EXPECT_TRUE(tagFile(path, "Title " + std::to_string(i), "Artist " + std::to_string(i),
                                i % 2 ? "Album" : ""));
            kinds.push_back(path);
            ++i;
        }
        const std::string info = folder + "/info.wav";
        EXPECT_TRUE(makeTone(info, 1.0, 440.0, 44100, 2,
                             {"-c:a", "pcm_s16le", "-metadata", "title=Info", "-metadata", "artist=Wav"}));
        kinds.push_back(info);
        const std::string deep = folder + "/deep.m4a";
        EXPECT_TRUE(writeFile(deep, nestedAtomsM4a(5000)));
        kinds.push_back(deep);
        const std::string text = folder + "/text.mp3";
        EXPECT_TRUE(writeFile(text, "not audio"));
        kinds.push_back(text);
        const std::string fifo = folder + "/pipe.flac";
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        kinds.push_back(fifo);
        kinds.push_back(folder + "/missing.ogg");
        kinds.push_back(folder);
        kinds.push_back("http://127.0.0.1:9/radio/live");
        std::vector<std::string> all;
        for (int round = 0; round < 12; ++round) all.insert(all.end(), kinds.begin(), kinds.end());
        return all;
    }();
    return sources;
}

void expectSameEntry(const QMPlaylistEntry& a, const QMPlaylistEntry& b, std::size_t i) {
    EXPECT_EQ(a.source, b.source) << i;
    EXPECT_EQ(a.title, b.title) << i;
    EXPECT_EQ(a.infoLine, b.infoLine) << i;
    EXPECT_EQ(a.artist, b.artist) << i;
    EXPECT_EQ(a.album, b.album) << i;
    EXPECT_EQ(a.length, b.length) << i;
    EXPECT_EQ(a.active, b.active) << i;
    EXPECT_EQ(a.coverArtSize, b.coverArtSize) << i;
}

TEST(QMTagReader, MakesTheSameEntriesInTheSameOrderAsReadingOneAfterAnother) {
    const std::vector<std::string>& sources = mixedSources();
    std::vector<std::unique_ptr<QMPlaylistEntry>> sequential;
    for (const std::string& s : sources) sequential.push_back(std::make_unique<QMPlaylistEntry>(s));

    QMTagReadControl control;
    control.threads = 8;
    const auto parallel = QMTagReader::makeEntries(sources, &control);
    ASSERT_EQ(parallel.size(), sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) expectSameEntry(*parallel[i], *sequential[i], i);
    EXPECT_EQ(parallel[1]->title, "Title 1");  // the table holds read tags, not only names
    EXPECT_EQ(parallel[6]->infoLine, "Wav");

    QMPlaylist playlist;
    playlist.addEntries(sources);
    ASSERT_EQ(playlist.count(), static_cast<std::int64_t>(sources.size()));
    for (std::size_t i = 0; i < sources.size(); ++i) {
        expectSameEntry(playlist.entryAt(static_cast<std::int64_t>(i)), *sequential[i], i);
    }
}

// Fill mode keeps what each entry brought (as a playlist reader sets it).
TEST(QMTagReader, FillModeKeepsEachEntrysOwnFields) {
    const std::vector<std::string>& sources = mixedSources();
    std::vector<std::unique_ptr<QMPlaylistEntry>> owned;
    std::vector<QMPlaylistEntry*> entries;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        auto e = std::make_unique<QMPlaylistEntry>();
        e->source = sources[i];
        if (i % 3 == 0) e->title = "Given " + std::to_string(i);
        if (i % 4 == 0) e->length = 7.5;
        entries.push_back(e.get());
        owned.push_back(std::move(e));
    }
    QMTagReader::readTags(entries, true);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        QMPlaylistEntry expected;
        expected.source = sources[i];
        if (i % 3 == 0) expected.title = "Given " + std::to_string(i);
        if (i % 4 == 0) expected.length = 7.5;
        expected.readTags(true);
        expectSameEntry(*owned[i], expected, i);
    }
}

// Two workers must both be inside the batch at once: the first to report
// waits (boundedly) until another thread reports too.
TEST(QMTagReader, ReadsOnSeveralNamedThreadsAndCountsEveryEntry) {
    const std::vector<std::string>& sources = mixedSources();
    std::mutex mutex;
    std::condition_variable seen;
    std::set<std::thread::id> threads;
    std::set<std::size_t> counts;
    std::set<std::string> names;
    QMTagReadControl control;
    control.threads = 4;
    control.progress = [&](std::size_t done, std::size_t total) {
        EXPECT_EQ(total, sources.size());
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::unique_lock<std::mutex> lock(mutex);
        counts.insert(done);
        names.insert(name);
        threads.insert(std::this_thread::get_id());
        seen.notify_all();
        seen.wait_for(lock, std::chrono::seconds(10), [&] { return threads.size() >= 2; });
    };
    const auto entries = QMTagReader::makeEntries(sources, &control);
    EXPECT_EQ(entries.size(), sources.size());
    EXPECT_GE(threads.size(), 2u);
    EXPECT_LE(threads.size(), 4u);
    EXPECT_TRUE(names.count("halyard-tags")) << "the workers are named";
    ASSERT_EQ(counts.size(), sources.size());  // each count once: 1 .. total
    EXPECT_EQ(*counts.begin(), 1u);
    EXPECT_EQ(*counts.rbegin(), sources.size());
}

// Cancelled after five entries (one thread, so exactly those five): the
// batch is whole and in order, the rest named after their files only.
TEST(QMTagReader, ACancelledBatchIsWholeWithTheRestNamedAfterTheirFiles) {
    const std::vector<std::string>& sources = mixedSources();
    QMTagReadControl control;
    control.threads = 1;
    control.progress = [&](std::size_t done, std::size_t) {
        if (done == 5) control.cancel.store(true);
    };
    const auto entries = QMTagReader::makeEntries(sources, &control);
    ASSERT_EQ(entries.size(), sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        QMPlaylistEntry expected;
        expected.source = sources[i];
        if (i < 5) {
            expected.readTags(false);
        } else {
            expected.titleFromName();
        }
        expectSameEntry(*entries[i], expected, i);
    }
    EXPECT_EQ(entries[1]->title, "Title 1");
    EXPECT_EQ(entries[sources.size() - 1]->title, "live");
}

TEST(QMTagReader, UsesNoMoreThreadsThanEntriesOrAsked) {
    QMTagReadControl two;
    two.threads = 2;
    EXPECT_EQ(QMTagReader::threadsFor(1000, &two), 2u);
    EXPECT_EQ(QMTagReader::threadsFor(1), 1u);
    EXPECT_EQ(QMTagReader::threadsFor(0), 1u);
    EXPECT_GE(QMTagReader::threadsFor(1000), 1u);
    EXPECT_LE(QMTagReader::threadsFor(1000), 8u);
    EXPECT_TRUE(QMTagReader::makeEntries({}).empty());
}

// The readers storage takes, from what statfs and sysfs say of it.
TEST(QMTagReader, ReadersFollowTheStorage) {
    constexpr std::uint32_t kExt4 = 0xEF53;
    constexpr std::uint32_t kBtrfs = 0x9123683E;
    const std::string sata = "/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda2";
    const std::string nvme = "/sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1/nvme0n1p2";
    const std::string virtio = "/sys/devices/pci0000:00/0000:00:02.0/virtio1/block/vda";
    const std::string xen = "/sys/devices/vbd-51712/block/xvda/xvda1";
    const std::string usb = "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host4/target4:0:0/4:0:0:0/block/sdb/sdb1";
    const struct {
        const char* name;
        QMStorageFacts facts;
        unsigned readers;
    } cases[] = {
        {"SSD (SATA)", {kExt4, false, sata}, 8},
        {"SSD (NVMe)", {kBtrfs, false, nvme}, 8},
        {"hard disk", {kExt4, true, sata}, 2},
        {"hard disk over USB", {kExt4, true, usb}, 2},
        {"NFS", {0x6969, std::nullopt, ""}, 2},
        {"SMB (cifs)", {0xFF534D42, std::nullopt, ""}, 2},
        {"SMB3", {0xFE534D42, std::nullopt, ""}, 2},
        {"FUSE (sshfs, gvfs)", {0x65735546, std::nullopt, ""}, 2},
        {"FUSE over a spinning disk", {0x65735546, false, sata}, 2},
        {"unknown: no block device (tmpfs, overlay)", {0x01021994, std::nullopt, ""}, 8},
        {"unknown: nothing known", {}, 8},
        {"virtio disk, which always says it rotates", {kExt4, true, virtio}, 8},
        {"Xen disk, likewise", {kExt4, true, xen}, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QMTagReader::readersFor(c.facts), c.readers);
        QMTagReadControl many;
        many.threads = 64;
        EXPECT_LE(QMTagReader::threadsFor(1000, &many, &c.facts), c.readers);
    }
    // A path that is not there: nothing known.
    const QMStorageFacts missing = QMTagReader::storageOf(scratchPath("no such file.flac"));
    EXPECT_FALSE(missing.fileSystemType.has_value());
    EXPECT_EQ(QMTagReader::readersFor(missing), 8u);
}

// sysfs as the kernel lays it out, rebuilt in a folder: the device a
// MAJOR:MINOR link leads to, and the rotational flag of the disk (a
// partition's is its disk's).
TEST(QMTagReader, TheBlockDeviceIsLookedUpInSysfs) {
    namespace fs = std::filesystem;
    const std::string root = scratchPath("sysfs");
    const std::string disk = root + "/devices/pci0000:00/ata1/block/sda";
    fs::create_directories(disk + "/queue");
    fs::create_directories(disk + "/sda1");
    ASSERT_TRUE(writeFile(disk + "/queue/rotational", "1\n"));
    const std::string ssd = root + "/devices/pci0000:00/nvme0/block/nvme0n1";
    fs::create_directories(ssd + "/queue");
    ASSERT_TRUE(writeFile(ssd + "/queue/rotational", "0\n"));
    fs::create_directories(root + "/dev/block");
    fs::create_symlink("../../devices/pci0000:00/ata1/block/sda", root + "/dev/block/8:0");
    fs::create_symlink("../../devices/pci0000:00/ata1/block/sda/sda1", root + "/dev/block/8:1");
    fs::create_symlink("../../devices/pci0000:00/nvme0/block/nvme0n1", root + "/dev/block/259:0");
    const struct {
        unsigned major, minor;
        std::optional<bool> rotational;
        std::string device;
    } cases[] = {
        {8, 0, true, disk},
        {8, 1, true, disk + "/sda1"},
        {259, 0, false, ssd},
        {8, 2, std::nullopt, ""},  // no such device
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + ":" + std::to_string(c.minor));
        QMStorageFacts facts;
        QMTagReader::blockDeviceFacts(c.major, c.minor, root, &facts);
        EXPECT_EQ(facts.rotational, c.rotational);
        EXPECT_EQ(facts.devicePath, c.device.empty() ? "" : fs::canonical(c.device).string());
    }
}

}  // namespace
