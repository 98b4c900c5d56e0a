// The one owner of signal actions. Every action the program's signals take
// is set here: the program's own choices (held, noted, ignored), and for a
// while on top of them the guards below, which hand each signal on to the
// program's own action when they are done with it. Internal to the POSIX
// implementation.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace platform::posix {

// Blocks every signal, so that state the handler reads can change in one
// piece; `previous` gets the mask to give back.
void block_all_signals(sigset_t& previous);
void restore_signal_mask(const sigset_t& previous);

// While it lives, a signal that is about to stop or end the program runs
// `leave` first, and `resume` runs when the program goes on: after it was
// stopped and continued, or after a handler the program had before returned.
// Both run inside the signal handler, with every signal blocked. The actions
// in force before are put back when it goes.
struct pause_guard {
    pause_guard(void (*leave)(), void (*resume)());
    ~pause_guard();
    pause_guard(const pause_guard&) = delete;
    pause_guard& operator=(const pause_guard&) = delete;
};

// While it lives, the terminate and hang-up signals, SIGUSR1, SIGUSR2 and
// SIGALRM that reach the program are passed on to the process `child`
// before the program's own action runs. Make and end it with the signals
// blocked.
struct child_guard {
    explicit child_guard(pid_t child);
    ~child_guard();
    child_guard(const child_guard&) = delete;
    child_guard& operator=(const child_guard&) = delete;
};

// In a child after fork, before its program starts: every signal the
// parent handles at its default action, and every one the parent ignores
// although it was not ignored when the parent started (Ctrl-C, say). Makes
// only system calls and reads the parent's signal records, as is all a
// child of a threaded program may do there.
void set_child_actions();

// Sets SIGCHLD to its default action, whatever the program was started
// with, before anything else touches it: this program and its children wait
// for their own children.
void take_child_signal();

}  // namespace platform::posix
