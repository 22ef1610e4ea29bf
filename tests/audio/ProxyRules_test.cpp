// Which proxy an address goes through, by the environment's rules.
#include "audio/ffmpeg/ProxyRules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using halyard::audio::ProxyRules;

namespace {

struct ProxyCase {
    const char* http;
    const char* https;
    const char* noProxy;
    const char* url;
    std::optional<std::string> proxy;  // "" direct, nullopt unusable
};

const ProxyCase kCases[] = {
    {"", "", "", "http://radio.example/live", ""},
    {"http://p:3128", "", "", "http://radio.example/live", "http://p:3128"},
    {"http://p:3128", "", "", "https://radio.example/live", ""},  // http_proxy is for http only
    {"", "http://s:8080", "", "https://radio.example/live", "http://s:8080"},
    {"", "http://s:8080", "", "HTTPS://radio.example/live", "http://s:8080"},
    {"p:3128", "", "", "http://radio.example/", "http://p:3128"},  // no scheme: an http proxy
    {"HTTP://user:pw@p:3128/", "", "", "http://radio.example/", "http://user:pw@p:3128/"},
    {"", "https://s:443", "", "https://radio.example/", std::nullopt},
    {"socks5://s:1080", "", "", "http://radio.example/", std::nullopt},
    // no_proxy: domains and their subdomains, never a mere suffix
    {"http://p:1", "", "example.org", "http://example.org/a", ""},
    {"http://p:1", "", "example.org", "http://radio.example.org/a", ""},
    {"http://p:1", "", ".example.org", "http://radio.example.org/a", ""},
    {"http://p:1", "", "*.example.org", "http://radio.example.org/a", ""},
    {"http://p:1", "", "example.org", "http://badexample.org/a", "http://p:1"},
    {"http://p:1", "", "Example.ORG", "http://RADIO.example.org:8000/a", ""},
    {"http://p:1", "", "a.test, b.test other.test", "http://other.test/", ""},
    {"http://p:1", "", "a.test,b.test", "http://c.test/", "http://p:1"},
    {"http://p:1", "", "*", "http://anything/", ""},
    {"http://p:1", "", "radio.test:8000", "http://radio.test/", ""},  // the port is ignored
    // addresses and ranges
    {"http://p:1", "", "127.0.0.1", "http://127.0.0.1:8000/", ""},
    {"http://p:1", "", "127.0.0.1", "http://127.0.0.2:8000/", "http://p:1"},
    {"http://p:1", "", "10.0.0.0/8", "http://10.1.2.3/", ""},
    {"http://p:1", "", "10.0.0.0/8", "http://11.1.2.3/", "http://p:1"},
    {"http://p:1", "", "192.168.0.0/23", "http://192.168.1.9/", ""},
    {"http://p:1", "", "192.168.0.0/23", "http://192.168.2.9/", "http://p:1"},
    {"http://p:1", "", "::1", "http://[::1]:8000/", ""},
    {"http://p:1", "", "[::1]:8000", "http://[::1]/", ""},
    {"http://p:1", "", "fd00::/8", "http://[fd12::5]/", ""},
    {"http://p:1", "", "fd00::/8", "http://[fe80::5]/", "http://p:1"},
    {"http://p:1", "", "10.0.0.0/8", "http://ten.example/", "http://p:1"},  // a name is not in a range
    {"http://p:1", "", "10.0.0.0/99", "http://10.0.0.1/", "http://p:1"},    // a bad range matches nothing
};

TEST(ProxyRules, EachAddressGoesThroughTheProxyItsRulesName) {
    for (const ProxyCase& c : kCases) {
        const ProxyRules rules(c.http, c.https, c.noProxy);
        EXPECT_EQ(rules.proxyFor(c.url), c.proxy) << c.url << " with http_proxy=" << c.http
                                                  << " https_proxy=" << c.https << " no_proxy=" << c.noProxy;
    }
}

// Lower case wins, HTTP_PROXY in capitals is never read, all_proxy serves
// both schemes.
TEST(ProxyRules, TheEnvironmentIsReadAsOtherClientsReadIt) {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
        unsetenv(name);
    setenv("HTTP_PROXY", "http://from-a-request-header:1", 1);
    EXPECT_EQ(ProxyRules::fromEnvironment().proxyFor("http://radio.test/"), "");
    setenv("ALL_PROXY", "http://all:2", 1);
    EXPECT_EQ(ProxyRules::fromEnvironment().proxyFor("http://radio.test/"), "http://all:2");
    EXPECT_EQ(ProxyRules::fromEnvironment().proxyFor("https://radio.test/"), "http://all:2");
    setenv("HTTPS_PROXY", "http://upper:3", 1);
    setenv("https_proxy", "http://lower:4", 1);
    EXPECT_EQ(ProxyRules::fromEnvironment().proxyFor("https://radio.test/"), "http://lower:4");
    setenv("http_proxy", "http://plain:5", 1);
    EXPECT_EQ(ProxyRules::fromEnvironment().proxyFor("http://radio.test/"), "http://plain:5");
    setenv("NO_PROXY", "radio.test", 1);
    EXPECT_EQ(ProxyRules::fromEnvironment().proxyFor("https://radio.test/"), "");
    setenv("no_proxy", "other.test", 1);
    EXPECT_EQ(ProxyRules::fromEnvironment().proxyFor("https://radio.test/"), "http://lower:4");
    for (const char* name :
         {"HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        unsetenv(name);
}

}  // namespace
