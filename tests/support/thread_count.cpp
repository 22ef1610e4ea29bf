/*
 * Counts threads by comparing `name` with the comm entry of each task of the process.
 */
#include "tests/support/thread_count.h"

#include <dirent.h>

#include <fstream>

namespace halyard::test {

int threadsNamed(const std::string& name) {
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return -1;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        // Linux keeps at most 15 characters here, so a longer `name` never matches. A thread that
        // has ended meanwhile reads as empty.
        count += line == name;
    }
    closedir(dir);
    return count;
}

}  // namespace halyard::test
