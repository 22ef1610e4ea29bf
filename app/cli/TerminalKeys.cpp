#include "app/cli/TerminalKeys.h"

#include <unistd.h>

#include <cerrno>

TerminalKeys::~TerminalKeys() { release(); }

void TerminalKeys::take() {
    if (ended_ || isatty(STDIN_FILENO) != 1) return;
    // In the background a read of the terminal (or a change of its modes)
    // would stop the process (SIGTTIN, SIGTTOU): keys only in the
    // foreground.
    if (tcgetpgrp(STDIN_FILENO) != getpgrp()) {
        // Continued in the background: no keys. The modes were given back
        // before a stop it was asked for (SIGTSTP); from a job stopped
        // otherwise (SIGSTOP) the shell takes its terminal back itself.
        taken_ = false;
        return;
    }
    // Taken already (a stop it did not see coming, SIGSTOP): its modes are
    // set again, as a shell may have reset them while it was stopped; the
    // modes saved at first are the ones given back.
    if (!taken_ && tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios keys = saved_;
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0) return;
    taken_ = true;
}

void TerminalKeys::release() {
    if (!taken_) return;
    taken_ = false;
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

std::string TerminalKeys::read() {
    if (!taken_) return {};
    char buffer[64];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) return std::string(buffer, static_cast<std::size_t>(n));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return {};
    release();
    ended_ = true;
    return {};
}
