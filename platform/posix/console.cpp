// The console key without echo.
#include "platform/platform.h"
#include "platform/posix/signals.h"

#include <cerrno>
#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

// The terminal as the user had it, while a key read has changed it. Read and
// changed with every signal blocked, in the main flow and in the handler.
struct termios users_terminal {};
volatile std::sig_atomic_t asking = 0;
volatile std::sig_atomic_t terminal_changed = 0;

bool in_foreground() { return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp(); }

// Line editing and echo off for the question; only when this program has the
// terminal, so a job in the background never changes it under another.
void enter_key_mode() {
    if (!asking || !in_foreground()) return;
    struct termios now {};
    if (::tcgetattr(STDIN_FILENO, &now) != 0) return;
    // Set for the question and still so. A program stopped by SIGSTOP could
    // not give the terminal back, and the shell may have set its own settings
    // before it continued the program: those are the user's now.
    if (terminal_changed && (now.c_lflag & (ICANON | ECHO)) == 0) return;
    users_terminal = now;
    struct termios raw = users_terminal;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) terminal_changed = 1;
}

void give_terminal_back() {
    if (!terminal_changed) return;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &users_terminal);
    terminal_changed = 0;
}

int read_byte() {
    unsigned char byte = 0;
    for (;;) {
        ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got == 1) return byte;
        if (got < 0 && errno == EINTR) continue;
        return -1;
    }
}

}  // namespace

bool is_terminal(standard_stream stream) {
    int descriptor = stream == standard_stream::input    ? STDIN_FILENO
                     : stream == standard_stream::output ? STDOUT_FILENO
                                                         : STDERR_FILENO;
    return ::isatty(descriptor) != 0;
}

int read_key() {
    if (::isatty(STDIN_FILENO) == 0) return read_byte();
    // Whatever stops or ends the program gives the user's terminal back
    // first; when it goes on, the question takes the terminal again.
    posix::pause_guard guard(give_terminal_back, enter_key_mode);
    sigset_t previous;
    posix::block_all_signals(previous);
    asking = 1;
    enter_key_mode();
    posix::restore_signal_mask(previous);

    int key = read_byte();

    posix::block_all_signals(previous);
    asking = 0;
    give_terminal_back();
    posix::restore_signal_mask(previous);
    return key;
}

}  // namespace platform
