#include "core/QMTagReader.h"

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <system_error>
#include <thread>

#include "core/QMSource.h"

namespace {

// The cores this process may run on (its affinity, not the machine's count:
// under taskset or a container's CPU set they differ).
unsigned usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

// Runs `work` on `threads` threads, the caller's included, and returns when
// all have finished. Fewer run when the system gives no more threads.
template <class Work>
void runOnWorkers(unsigned threads, Work& work) {
    std::vector<std::thread> workers;
    workers.reserve(threads > 0 ? threads - 1 : 0);
    for (unsigned i = 1; i < threads; ++i) {
        try {
            workers.emplace_back([&work] {
                pthread_setname_np(pthread_self(), "halyard-tags");
                work();
            });
        } catch (const std::system_error&) {
            break;  // the caller and the workers started so far share the batch
        }
    }
    work();
    for (std::thread& t : workers) t.join();
}

// statfs's f_type of the file systems whose files are reached over a
// network, or through a process of the user's (FUSE: sshfs, gvfs, rclone).
constexpr std::uint32_t kNetworkFileSystems[] = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2 (the cifs module's SMB3 mounts)
    0x65735546,  // FUSE
    0x01021997,  // 9p
    0x00C36400,  // Ceph
    0x5346414F,  // AFS
    0x6B414653,  // kAFS
    0x73757245,  // Coda
};

// How slow storage is, for choosing the slowest of a batch's.
unsigned rank(const QMStorageFacts& facts) { return QMTagReader::readersFor(facts); }

}  // namespace

unsigned QMTagReader::readersFor(const QMStorageFacts& facts) {
    if (facts.fileSystemType &&
        std::find(std::begin(kNetworkFileSystems), std::end(kNetworkFileSystems), *facts.fileSystemType) !=
            std::end(kNetworkFileSystems))
        return kReadersOnSlowStorage;
    // virtio-blk and Xen's block front end never tell the kernel that they
    // do not rotate: a virtual machine's disk on an SSD says it spins.
    const bool paravirtual = facts.devicePath.find("/virtio") != std::string::npos ||
                             facts.devicePath.find("/vbd-") != std::string::npos;
    if (facts.rotational.value_or(false) && !paravirtual) return kReadersOnSlowStorage;
    return kMostReaders;
}

void QMTagReader::blockDeviceFacts(unsigned major, unsigned minor, const std::string& sysfsRoot,
                                   QMStorageFacts* facts) {
    const std::string link = sysfsRoot + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    char resolved[PATH_MAX];
    if (realpath(link.c_str(), resolved) == nullptr) return;
    facts->devicePath = resolved;
    // A partition has no queue of its own: its disk, the folder above, has.
    for (const std::string& queue : {facts->devicePath + "/queue/rotational", facts->devicePath + "/../queue/rotational"}) {
        std::ifstream in(queue);
        char flag = 0;
        if (in >> flag && (flag == '0' || flag == '1')) {
            facts->rotational = flag == '1';
            return;
        }
    }
}

QMStorageFacts QMTagReader::storageOf(const std::string& path, const std::string& sysfsRoot) {
    QMStorageFacts facts;
    struct statfs fs {};
    if (statfs(path.c_str(), &fs) != 0) return facts;
    facts.fileSystemType = static_cast<std::uint32_t>(fs.f_type);
    struct stat st {};
    // Major 0: no block device (tmpfs, overlay, network and FUSE mounts).
    if (stat(path.c_str(), &st) == 0 && ::major(st.st_dev) != 0)
        blockDeviceFacts(::major(st.st_dev), ::minor(st.st_dev), sysfsRoot, &facts);
    return facts;
}

QMStorageFacts QMTagReader::storageOfBatch(std::span<QMPlaylistEntry* const> entries) {
    // A few files spread over the batch, each device looked at once: a
    // batch from two disks reads at the pace of the slower.
    constexpr std::size_t kSamples = 16;
    QMStorageFacts slowest;
    bool any = false;
    std::set<dev_t> seen;
    const std::size_t step = std::max<std::size_t>(entries.size() / kSamples, 1);
    for (std::size_t i = 0; i < entries.size(); i += step) {
        const QMPlaylistEntry* entry = entries[i];
        if (entry == nullptr || isInternetStreamAddress(entry->source)) continue;
        struct stat st {};
        if (stat(entry->source.c_str(), &st) != 0 || !seen.insert(st.st_dev).second) continue;
        QMStorageFacts facts = storageOf(entry->source);
        if (!any || rank(facts) < rank(slowest)) slowest = std::move(facts);
        any = true;
    }
    return slowest;
}

unsigned QMTagReader::threadsFor(std::size_t count, const QMTagReadControl* control, const QMStorageFacts* storage) {
    unsigned threads = usableCores();
    if (control != nullptr && control->threads > 0) threads = std::min(threads, control->threads);
    threads = std::min(threads, storage != nullptr ? readersFor(*storage) : kMostReaders);
    if (count < threads) threads = static_cast<unsigned>(std::max<std::size_t>(count, 1));
    return threads;
}

void QMTagReader::readTags(std::span<QMPlaylistEntry* const> entries, bool fillMissingOnly,
                           const QMTagReadControl* control) {
    const std::size_t total = entries.size();
    if (total == 0) return;
    // Each worker takes the next entry not yet taken: a slow file (a large
    // tag, a cold disk) holds up one worker, not a share of the batch.
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    auto work = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= total) return;
            QMPlaylistEntry* entry = entries[i];
            if (entry != nullptr) {
                if (control != nullptr && control->cancel.load(std::memory_order_relaxed)) {
                    entry->titleFromName();
                } else {
                    entry->readTags(fillMissingOnly);
                }
            }
            const std::size_t finished = done.fetch_add(1, std::memory_order_relaxed) + 1;
            if (control != nullptr && control->progress) control->progress(finished, total);
        }
    };
    const QMStorageFacts storage = storageOfBatch(entries);
    runOnWorkers(threadsFor(total, control, &storage), work);
}

std::vector<std::unique_ptr<QMPlaylistEntry>> QMTagReader::makeEntries(
    const std::vector<std::string>& sources, const QMTagReadControl* control) {
    std::vector<std::unique_ptr<QMPlaylistEntry>> entries;
    std::vector<QMPlaylistEntry*> pointers;
    entries.reserve(sources.size());
    pointers.reserve(sources.size());
    for (const std::string& source : sources) {
        auto entry = std::make_unique<QMPlaylistEntry>();
        entry->source = source;
        pointers.push_back(entry.get());
        entries.push_back(std::move(entry));
    }
    readTags(pointers, false, control);
    return entries;
}
