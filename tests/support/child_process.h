// A program run by a test or a benchmark: its environment changed as asked,
// its standard output and error captured (or left to be read as they come),
// signalled, waited for with a bound, and killed when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace halyard::test {

class ChildProcess {
public:
    struct Options {
        std::vector<std::pair<std::string, std::string>> setEnv;  // set in the child
        std::vector<std::string> unsetEnv;                        // removed in the child
        // stdout: kept in out() while waiting, or, with streamStdout, left in
        // a pipe that the caller reads from stdoutFd() itself.
        bool streamStdout = false;
    };

    ChildProcess(const std::vector<std::string>& argv, const Options& options);
    ChildProcess(const std::vector<std::string>& argv) : ChildProcess(argv, Options{}) {}
    // Kills (SIGKILL) and reaps the child if it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    int stdoutFd() const { return outFd_; }

    void signal(int sig);
    // Waits up to `timeout` for the child to end, collecting its output
    // meanwhile. true once it has ended.
    bool wait(std::chrono::milliseconds timeout);
    bool running();

    // Once ended: the exit status (-1 when it was killed by a signal), and
    // the signal that ended it (0 when it exited).
    int exitCode() const { return exitCode_; }
    int termSignal() const { return termSignal_; }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    void collect(int timeoutMs);
    bool reap(bool block);

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    bool streamStdout_ = false;
    bool ended_ = false;
    int exitCode_ = -1;
    int termSignal_ = 0;
    std::string out_;
    std::string err_;
};

}  // namespace halyard::test
