#include "tests/support/slow_resolver.h"

#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace halyard::test::slow_resolver {
namespace {

std::mutex& mutex() {
    static std::mutex m;
    return m;
}
std::condition_variable& changed() {
    static std::condition_variable cv;
    return cv;
}
int g_started = 0;
int g_waiting = 0;
bool g_answer = false;

using GetAddrInfo = int(const char*, const char*, const addrinfo*, addrinfo**);

GetAddrInfo* realGetAddrInfo() {
    static GetAddrInfo* real = reinterpret_cast<GetAddrInfo*>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return real;
}

}  // namespace

int started() {
    std::lock_guard lock(mutex());
    return g_started;
}

int waiting() {
    std::lock_guard lock(mutex());
    return g_waiting;
}

void answer() {
    {
        std::lock_guard lock(mutex());
        g_answer = true;
    }
    changed().notify_all();
}

void reset() {
    std::lock_guard lock(mutex());
    g_answer = false;
}

}  // namespace halyard::test::slow_resolver

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
    namespace sr = halyard::test::slow_resolver;
    const bool numericOnly = hints != nullptr && (hints->ai_flags & AI_NUMERICHOST) != 0;
    if (node != nullptr && !numericOnly && std::strcmp(node, sr::kHost) == 0) {
        std::unique_lock lock(sr::mutex());
        ++sr::g_started;
        ++sr::g_waiting;
        const bool answered =
            sr::changed().wait_for(lock, std::chrono::seconds(30), [] { return sr::g_answer; });
        --sr::g_waiting;
        lock.unlock();
        if (!answered) return EAI_AGAIN;
        node = "127.0.0.1";
    }
    return sr::realGetAddrInfo()(node, service, hints, res);
}
