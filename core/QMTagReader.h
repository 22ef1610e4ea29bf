// Reading the tags of many entries at once, on the machine's cores: adding a
// folder of files, opening a playlist of thousands of entries. Each entry is
// read exactly as its own readTags reads it, so the results and their order
// are those of reading one after another.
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

class QMTagReader {
public:
    // readTags(fillMissingOnly) of every entry, on worker threads.
    static void readTags(std::span<QMPlaylistEntry* const> entries, bool fillMissingOnly,
                         const QMTagReadControl* control = nullptr);

    // New entries for `sources`, in their order, each as the constructor
    // from a path makes it (tags read), read on worker threads.
    static std::vector<std::unique_ptr<QMPlaylistEntry>> makeEntries(
        const std::vector<std::string>& sources, const QMTagReadControl* control = nullptr);

    // The threads a batch of `count` entries is read on.
    static unsigned threadsFor(std::size_t count, const QMTagReadControl* control = nullptr);
};
