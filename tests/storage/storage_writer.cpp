// Helper process for the tests of safe saving: saves a playlist file or a
// playlist store, either in an endless loop (for being killed at any point)
// or once under a restriction (another user, a file size limit).
//
//   storage_writer loop qm3|store PATH COUNT
//       saves version A and version B in turn for ever; prints "ready" on
//       standard output after the first save has completed, and "." after
//       each later one.
//   storage_writer once qm3|store PATH COUNT [uid UID] [fsize BYTES]
//       switches to user UID and/or limits the size of files it writes,
//       saves version A once; exit status 0 when save reported success, 1
//       when it reported failure, 2 on bad usage or set-up failure.
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "storage/QMInternalPlaylistManager.h"
#include "storage/QMPlaylistFileQM3.h"
#include "tests/storage/writer_content.h"

namespace {

// The two versions, built once so that the loop spends its time saving.
struct Versions {
    std::unique_ptr<QMPlaylist> playlists[2];
    std::vector<std::pair<std::string, std::string>> items[2];
    explicit Versions(int count) {
        for (int v = 0; v < 2; ++v) {
            const char version = static_cast<char>('A' + v);
            playlists[v] = halyard::test::writerPlaylist(version, count);
            items[v] = halyard::test::writerItems(version, count);
        }
    }
};

bool saveVersion(const std::string& kind, const std::string& path, const Versions& versions, int v) {
    if (kind == "qm3") {
        QMPlaylistFileQM3 format;
        return format.save(*versions.playlists[v], path);
    }
    // The version replaces the whole list: the store's changes since it
    // last read or wrote the file are what makes the file that version. One
    // store for the whole run, which read the file once.
    static QMInternalPlaylistManager store;
    if (store.storagePath != path) {
        store.storagePath = path;
        store.load();
    }
    store.items = versions.items[v];
    return store.save();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    const std::string mode = argv[1];
    const std::string kind = argv[2];
    const std::string path = argv[3];
    const int count = std::atoi(argv[4]);
    if (kind != "qm3" && kind != "store") return 2;

    const Versions versions(count);
    if (mode == "loop") {
        bool announced = false;
        for (int v = 0;; v = 1 - v) {
            if (!saveVersion(kind, path, versions, v)) return 1;
            std::fputs(announced ? "." : "ready\n", stdout);
            std::fflush(stdout);
            announced = true;
        }
    }
    if (mode != "once") return 2;
    for (int i = 5; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const unsigned long value = std::strtoul(argv[i + 1], nullptr, 10);
        if (option == "uid") {
            if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(value)) != 0 || setuid(static_cast<uid_t>(value)) != 0) {
                return 2;
            }
            // Changing the user makes the process undumpable, which would
            // keep the leak checker of sanitizer builds from inspecting it.
            prctl(PR_SET_DUMPABLE, 1);
        } else if (option == "fsize") {
            // Past the limit write() fails with EFBIG, as on a full disk,
            // instead of the signal ending the process.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        } else {
            return 2;
        }
    }
    return saveVersion(kind, path, versions, 0) ? 0 : 1;
}
