// An HTTPS file server on 127.0.0.1 for tests of verified streams: a
// self-signed certificate made with the openssl program for this server
// alone, and tests/support/https_test_server.py serving the files of a
// folder with it. The server ends when the object goes (or after its
// lifetime).
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace halyard::test {

class ChildProcess;

class HttpsTestServer {
public:
    // Serves the files of `folder`. The certificate names `certifiedAddress`
    // (its subjectAltName IP address; 127.0.0.1, the server's own, unless a
    // test wants one that names another host).
    explicit HttpsTestServer(const std::string& folder, const std::string& certifiedAddress = "127.0.0.1",
                             std::chrono::seconds lifetime = std::chrono::seconds(120));
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    // Started, and its port known (waited for with a deadline).
    bool listening() const { return port_ > 0; }
    int port() const { return port_; }
    // "https://127.0.0.1:PORT/" + name
    std::string url(const std::string& name) const;
    // The PEM file of its certificate (to trust it, SSL_CERT_FILE).
    const std::string& certificate() const { return certificate_; }

private:
    std::string certificate_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

}  // namespace halyard::test
