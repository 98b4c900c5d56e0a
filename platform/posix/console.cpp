// The console key without echo, and the interrupt signal.
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

// The terminal's settings while a key read has changed them; the signal
// handler puts them back before the signal takes its default course.
struct termios saved_terminal {};
volatile std::sig_atomic_t terminal_changed = 0;

constexpr int ending_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

void restore_and_resignal(int signal_number) {
    if (terminal_changed) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
        terminal_changed = 0;
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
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

int read_key() {
    struct termios original {};
    if (::tcgetattr(STDIN_FILENO, &original) != 0) return read_byte();

    // Take over the signals that end the program, unless they are ignored.
    struct sigaction handler {};
    handler.sa_handler = restore_and_resignal;
    sigemptyset(&handler.sa_mask);
    struct sigaction previous[std::size(ending_signals)];
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
        ::sigaction(ending_signals[i], nullptr, &previous[i]);
        if (previous[i].sa_handler != SIG_IGN) ::sigaction(ending_signals[i], &handler, nullptr);
    }

    struct termios raw = original;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    saved_terminal = original;
    terminal_changed = 1;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);

    int key = read_byte();

    ::tcsetattr(STDIN_FILENO, TCSANOW, &original);
    terminal_changed = 0;
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
        ::sigaction(ending_signals[i], &previous[i], nullptr);
    }
    return key;
}

void ignore_interrupts() { std::signal(SIGINT, SIG_IGN); }

}  // namespace platform
