// Reading the tags of many entries at once, on the machine's cores: adding a
// folder of files, opening a playlist of thousands of entries. Each entry is
// read exactly as its own readTags reads it, so the results and their order
// are those of reading one after another.
//
// At most 8 readers, one per core this process may use; 2 when the files
// lie on a spinning disk or a network file system, where more readers at
// once are a storm of seeks or of round trips rather than more speed. What
// the storage is comes from statfs (the file system's type) and sysfs (the
// block device's queue/rotational) for a few of the batch's files.
//
// Threads: the calls below may run on any thread, the main thread included
// (they return when every entry is read). They start worker threads named
// "halyard-tags", which exist only during the call; each worker reads whole
// entries, and touches nothing but the entries it was given and the files
// they name. The entries must not be used by any other thread until the call
// returns; the caller's thread then sees every field that the workers wrote
// (the workers are joined).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/QMPlaylistEntry.h"

struct QMTagReadControl {
    // Set by any thread to stop early: every entry not read by then gets
    // only its title from its file name (what readTags gives an unreadable
    // file), so the batch stays whole and in order.
    std::atomic<bool> cancel{false};
    // Called on a worker thread after each entry, with the number of
    // entries read so far and the batch's size; calls may come from several
    // threads at once, and must be quick. Not called when empty.
    std::function<void(std::size_t done, std::size_t total)> progress;
    // The most worker threads to use; 0: one per core this process may run
    // on.
    unsigned threads = 0;
};

// What the kernel says about the storage a file lies on.
struct QMStorageFacts {
    // statfs's f_type of the file system (NFS, CIFS, FUSE, ext4 ...), when known.
    std::optional<std::uint32_t> fileSystemType;
    // queue/rotational of its block device (that of the whole disk for a
    // partition), when it has one.
    std::optional<bool> rotational;
    // Where /sys/dev/block/MAJOR:MINOR leads (the device's place in sysfs,
    // such as /sys/devices/pci0000:00/.../block/sda/sda1), or empty.
    std::string devicePath;
};

class QMTagReader {
public:
    // The most readers at once, and on a spinning disk or a network file
    // system.
    static constexpr unsigned kMostReaders = 8;
    static constexpr unsigned kReadersOnSlowStorage = 2;

    // How many readers storage with these facts takes (before the cores and
    // the batch's size bound it): 2 on a network file system (NFS, SMB/CIFS,
    // FUSE, 9p, Ceph, AFS, Coda) or a rotational device, 8 otherwise or when
    // nothing is known. A paravirtual disk (virtio, Xen) says it rotates
    // whatever backs it, so its flag is not taken.
    static unsigned readersFor(const QMStorageFacts& facts);
    // The facts of the storage under `path` (statfs, and sysfs under
    // `sysfsRoot`); empty facts for a path that is not there.
    static QMStorageFacts storageOf(const std::string& path, const std::string& sysfsRoot = "/sys");
    // The block device's part of the facts: where sysfsRoot/dev/block/M:m
    // leads and its queue/rotational (the parent's, for a partition).
    static void blockDeviceFacts(unsigned major, unsigned minor, const std::string& sysfsRoot,
                                 QMStorageFacts* facts);

    // readTags(fillMissingOnly) of every entry, on worker threads.
    static void readTags(std::span<QMPlaylistEntry* const> entries, bool fillMissingOnly,
                         const QMTagReadControl* control = nullptr);

    // New entries for `sources`, in their order, each as the constructor
    // from a path makes it (tags read), read on worker threads.
    static std::vector<std::unique_ptr<QMPlaylistEntry>> makeEntries(
        const std::vector<std::string>& sources, const QMTagReadControl* control = nullptr);

    // The threads a batch of `count` entries is read on, from storage with
    // `storage`'s facts (nullptr: as for unknown storage).
    static unsigned threadsFor(std::size_t count, const QMTagReadControl* control = nullptr,
                               const QMStorageFacts* storage = nullptr);
    // The facts of the storage a batch's sources lie on: those of the
    // slowest of a few local files spread over the batch.
    static QMStorageFacts storageOfBatch(std::span<QMPlaylistEntry* const> entries);
};
