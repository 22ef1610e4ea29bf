#include "core/QMTagReader.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <system_error>
#include <thread>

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

}  // namespace

unsigned QMTagReader::threadsFor(std::size_t count, const QMTagReadControl* control) {
    unsigned threads = usableCores();
    if (control != nullptr && control->threads > 0) threads = std::min(threads, control->threads);
    threads = std::min<unsigned>(threads, 64);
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
    runOnWorkers(threadsFor(total, control), work);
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
