#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace halyard::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Options& options)
    : streamStdout_(options.streamStdout) {
    if (argv.empty()) return;
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return;
    }
    // Everything the child needs is made before fork: it only calls
    // async-signal-safe functions after it.
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool drop = false;
        for (const auto& u : options.unsetEnv) drop = drop || u == name;
        for (const auto& [n, v] : options.setEnv) drop = drop || n == name;
        if (!drop) envStrings.push_back(entry);
    }
    for (const auto& [n, v] : options.setEnv) envStrings.push_back(n + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);

    pid_ = fork();
    if (pid_ == 0) {
        if (devnull >= 0) dup2(devnull, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // The test's signal mask and ignored signals are not the program's.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    if (devnull >= 0) close(devnull);
    close(out[1]);
    close(err[1]);
    if (pid_ < 0) {
        close(out[0]);
        close(err[0]);
        return;
    }
    outFd_ = out[0];
    errFd_ = err[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !ended_) {
        kill(pid_, SIGKILL);
        reap(true);
    }
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
}

void ChildProcess::signal(int sig) {
    if (pid_ > 0 && !ended_) kill(pid_, sig);
}

bool ChildProcess::reap(bool block) {
    if (ended_) return true;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != pid_) return false;
    ended_ = true;
    if (WIFEXITED(status)) exitCode_ = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) termSignal_ = WTERMSIG(status);
    return true;
}

void ChildProcess::collect(int timeoutMs) {
    pollfd fds[2];
    nfds_t n = 0;
    if (errFd_ >= 0) fds[n++] = pollfd{errFd_, POLLIN, 0};
    if (outFd_ >= 0 && !streamStdout_) fds[n++] = pollfd{outFd_, POLLIN, 0};
    if (n == 0) {
        if (timeoutMs > 0) poll(nullptr, 0, timeoutMs);
        return;
    }
    if (poll(fds, n, timeoutMs) <= 0) return;
    char buf[65536];
    for (nfds_t i = 0; i < n; ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t got = read(fds[i].fd, buf, sizeof buf);
        std::string& to = fds[i].fd == errFd_ ? err_ : out_;
        if (got > 0) {
            to.append(buf, static_cast<std::size_t>(got));
        } else if (got == 0) {
            // The child closed it: nothing more will come.
            int& fd = fds[i].fd == errFd_ ? errFd_ : outFd_;
            close(fd);
            fd = -1;
        }
    }
}

bool ChildProcess::running() {
    if (pid_ <= 0) return false;
    return !reap(false);
}

bool ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reap(false)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        collect(static_cast<int>(std::min<long long>(left.count(), 10)));
    }
    // What it wrote before it ended.
    for (int i = 0; i < 100 && (errFd_ >= 0 || (outFd_ >= 0 && !streamStdout_)); ++i) collect(10);
    return true;
}

}  // namespace halyard::test
