// Which proxy an internet stream goes through, by the environment's rules as
// curl and other players read them:
//   http://  addresses: http_proxy (lower case only: a CGI environment may
//            set HTTP_PROXY from a request's header), else all_proxy/ALL_PROXY;
//   https:// addresses: https_proxy/HTTPS_PROXY, else all_proxy/ALL_PROXY;
//   no_proxy/NO_PROXY: hosts reached directly: "*" for all, or a list
//            separated by commas or spaces of domain names (each matching
//            itself and its subdomains; a leading "." or "*." is ignored),
//            addresses, and address ranges ("10.0.0.0/8", "fd00::/8"); a
//            ":port" after an entry is ignored.
// Lower case wins over upper case. A proxy without a scheme is an http
// proxy; an http proxy tunnels https with CONNECT. Proxies of other kinds
// (https://, socks5://) cannot be used.
//
// A value type: made on the thread that creates the stream (the environment
// is read there), used on the decode thread.
#pragma once

#include <optional>
#include <string>

namespace halyard::audio {

class ProxyRules {
public:
    ProxyRules() = default;
    ProxyRules(std::string httpProxy, std::string httpsProxy, std::string noProxy);
    static ProxyRules fromEnvironment();

    // The proxy for `url` as "http://[user:password@]host:port", "" to go
    // directly, or nullopt when the proxy the rules name cannot be used.
    std::optional<std::string> proxyFor(const std::string& url) const;

private:
    bool bypasses(const std::string& host) const;

    std::string httpProxy_;
    std::string httpsProxy_;
    std::string noProxy_;
};

}  // namespace halyard::audio
