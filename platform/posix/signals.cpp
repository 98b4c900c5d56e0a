// Terminate and hang-up held while a child runs.
#include "platform/platform.h"
#include "platform/posix/signals.h"

#include <csignal>
#include <unistd.h>

namespace platform {

namespace {

constexpr int held_signals[] = {SIGTERM, SIGHUP};

volatile std::sig_atomic_t arrived_signal = 0;
volatile std::sig_atomic_t waited_child = 0;
volatile std::sig_atomic_t interrupted = 0;

void note_interrupt(int) { interrupted = 1; }

void hold(int signal_number) {
    arrived_signal = signal_number;
    if (waited_child > 0) ::kill(static_cast<pid_t>(waited_child), signal_number);
}

sigset_t held_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : held_signals) sigaddset(&set, signal_number);
    return set;
}

}  // namespace

namespace posix {

void block_held_signals(sigset_t& previous) {
    sigset_t set = held_set();
    ::sigprocmask(SIG_BLOCK, &set, &previous);
}

void restore_signal_mask(const sigset_t& previous) { ::sigprocmask(SIG_SETMASK, &previous, nullptr); }

void set_waited_child(pid_t child) { waited_child = child; }

}  // namespace posix

void hold_termination() {
    struct sigaction handler {};
    handler.sa_handler = hold;
    handler.sa_mask = held_set();
    for (int signal_number : held_signals) ::sigaction(signal_number, &handler, nullptr);
}

bool termination_arrived() { return arrived_signal != 0; }

void watch_interrupts() {
    interrupted = 0;
    struct sigaction handler {};
    handler.sa_handler = note_interrupt;
    handler.sa_flags = SA_RESTART;
    sigemptyset(&handler.sa_mask);
    ::sigaction(SIGINT, &handler, nullptr);
}

bool interrupt_arrived() {
    bool arrived = interrupted != 0;
    interrupted = 0;
    return arrived;
}

void end_if_terminated() {
    int signal_number = arrived_signal;
    if (signal_number == 0) return;
    std::signal(signal_number, SIG_DFL);
    sigset_t set = held_set();
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal_number);
    ::_exit(128 + signal_number);
}

}  // namespace platform
