#include "audio/ffmpeg/ProxyRules.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <arpa/inet.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace halyard::audio {
namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string firstSet(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        std::string value = env(name);
        if (!value.empty()) return value;
    }
    return {};
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// An IPv4 or IPv6 address in network order; false when `text` is neither.
bool parseAddress(const std::string& text, unsigned char out[16], int* bits) {
    in6_addr v6{};
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        std::memcpy(out, &v4, 4);
        *bits = 32;
        return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        std::memcpy(out, &v6, 16);
        *bits = 128;
        return true;
    }
    return false;
}

bool samePrefix(const unsigned char* a, const unsigned char* b, int prefix) {
    const int whole = prefix / 8;
    if (std::memcmp(a, b, static_cast<std::size_t>(whole)) != 0) return false;
    const int rest = prefix % 8;
    if (rest == 0) return true;
    const auto mask = static_cast<unsigned char>(0xff << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

// One entry of no_proxy against a host (lower case, without brackets).
bool entryMatches(std::string entry, const std::string& host) {
    entry = lower(trim(entry));
    if (entry.empty()) return false;
    if (entry == "*") return true;
    // "[v6]:port", "v6", "host:port", "v4:port"
    if (entry.front() == '[') {
        const auto close = entry.find(']');
        entry = close == std::string::npos ? entry.substr(1) : entry.substr(1, close - 1);
    } else if (entry.find(':') == entry.rfind(':') && entry.find(':') != std::string::npos) {
        entry.resize(entry.find(':'));
    }
    unsigned char hostAddress[16];
    int hostBits = 0;
    const bool hostIsAddress = parseAddress(host, hostAddress, &hostBits);
    if (const auto slash = entry.find('/'); slash != std::string::npos) {
        unsigned char net[16];
        int netBits = 0;
        char* end = nullptr;
        const long prefix = std::strtol(entry.c_str() + slash + 1, &end, 10);
        if (!hostIsAddress || end == entry.c_str() + slash + 1 || *end != '\0' ||
            !parseAddress(entry.substr(0, slash), net, &netBits) || netBits != hostBits || prefix < 0 ||
            prefix > netBits)
            return false;
        return samePrefix(net, hostAddress, static_cast<int>(prefix));
    }
    unsigned char address[16];
    int bits = 0;
    if (parseAddress(entry, address, &bits))
        return hostIsAddress && bits == hostBits &&
               std::memcmp(address, hostAddress, static_cast<std::size_t>(bits / 8)) == 0;
    if (entry.front() == '*') entry.erase(0, 1);
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty() || entry.size() > host.size()) return false;
    if (host == entry) return true;
    return host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
           host[host.size() - entry.size() - 1] == '.';
}

}  // namespace

ProxyRules::ProxyRules(std::string httpProxy, std::string httpsProxy, std::string noProxy)
    : httpProxy_(std::move(httpProxy)), httpsProxy_(std::move(httpsProxy)), noProxy_(std::move(noProxy)) {}

ProxyRules ProxyRules::fromEnvironment() {
    return ProxyRules(firstSet({"http_proxy", "all_proxy", "ALL_PROXY"}),
                      firstSet({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}),
                      firstSet({"no_proxy", "NO_PROXY"}));
}

bool ProxyRules::bypasses(const std::string& host) const {
    std::string entry;
    for (char c : noProxy_ + ",") {
        if (c == ',' || c == ' ' || c == '\t') {
            if (entryMatches(entry, host)) return true;
            entry.clear();
        } else {
            entry += c;
        }
    }
    return false;
}

std::optional<std::string> ProxyRules::proxyFor(const std::string& url) const {
    const bool https = strncasecmp(url.c_str(), "https://", 8) == 0;
    if (!https && strncasecmp(url.c_str(), "http://", 7) != 0) return std::string();
    std::string proxy = trim(https ? httpsProxy_ : httpProxy_);
    if (proxy.empty()) return std::string();
    char host[1024] = "";
    av_url_split(nullptr, 0, nullptr, 0, host, sizeof host, nullptr, nullptr, 0, url.c_str());
    std::string name = lower(host);
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    if (bypasses(name)) return std::string();
    const auto scheme = proxy.find("://");
    if (scheme == std::string::npos) return "http://" + proxy;
    if (lower(proxy.substr(0, scheme)) != "http") return std::nullopt;
    return "http://" + proxy.substr(scheme + 3);
}

}  // namespace halyard::audio
