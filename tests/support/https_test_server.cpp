/*
 * Makes a key and certificate with openssl, starts the Python server on them as a child process
 * and learns its port from the first line it prints. A failure at any step leaves port_ at 0,
 * which is what listening() tests.
 */
#include "tests/support/https_test_server.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/fixtures.h"

namespace halyard::test {

HttpsTestServer::HttpsTestServer(const std::string& folder, const std::string& certifiedAddress,
                                 std::chrono::seconds lifetime) {
    // Gives each server of this process its own file names, so that a second one does not
    // overwrite the key and certificate of the first.
    static std::atomic<int> made{0};
    const std::string stem = scratchPath("https-server-" + std::to_string(made.fetch_add(1)));
    certificate_ = stem + "-cert.pem";
    const std::string key = stem + "-key.pem";
    if (runProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key, "-out", certificate_, "-days", "1", "-subj", "/CN=Halyard test server",
                    "-addext", "subjectAltName=IP:" + certifiedAddress}) != 0)
        return;
    ChildProcess::Options streamed;
    streamed.streamStdout = true;
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"python3", std::string(HALYARD_SOURCE_DIR) + "/tests/support/https_test_server.py",
                                 certificate_, key, folder, std::to_string(lifetime.count())},
        streamed);
    if (!process_->started()) return;
    // It prints its port once it listens.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The port may arrive in pieces, so it is parsed only once its newline is there: "443" could
    // be the start of "44321". The short poll keeps the deadline checked.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{process_->stdoutFd(), POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char c[64];
        const ssize_t n = read(process_->stdoutFd(), c, sizeof c);
        if (n <= 0) break;
        line.append(c, static_cast<std::size_t>(n));
    }
    if (line.find('\n') != std::string::npos) port_ = std::atoi(line.c_str());
}

// Defined here, where ChildProcess is complete: the header only declares it, and unique_ptr needs
// the whole type to delete it.
HttpsTestServer::~HttpsTestServer() = default;

std::string HttpsTestServer::url(const std::string& name) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

}  // namespace halyard::test
