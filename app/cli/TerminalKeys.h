// halyard-cli's keys on its terminal. When standard input is a terminal and
// the program runs in its foreground, the terminal is put into
// non-canonical mode without echo, so that each key arrives as it is
// pressed; its modes are given back when the program ends, before it stops
// (Ctrl-Z) and whenever it is not in the foreground. Ctrl-C and the other
// signal keys keep working (ISIG is left on).
//
// Threads: main thread only.
#pragma once

#include <termios.h>

#include <string>

class TerminalKeys {
public:
    TerminalKeys() = default;
    // Gives the terminal its modes back.
    ~TerminalKeys();
    TerminalKeys(const TerminalKeys&) = delete;
    TerminalKeys& operator=(const TerminalKeys&) = delete;

    // Takes the keys when standard input is a terminal whose foreground
    // this process is in (at the start, and again after a SIGCONT); gives
    // them back when it is not (it was continued in the background).
    void take();
    // Gives the terminal its modes back (before a stop, at the end).
    void release();
    // The descriptor to poll for keys, -1 while none are read.
    int fd() const { return taken_ ? 0 : -1; }
    // The keys waiting to be read. At the end of the input, or when it
    // cannot be read, no more keys are read (and the terminal is given
    // back).
    std::string read();

private:
    bool taken_ = false;
    bool ended_ = false;  // the input ended or failed: never taken again
    termios saved_{};
};
