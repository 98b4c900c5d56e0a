// Signal actions: the program's own choices and the guards over them.
//
// Each signal's action is decided in one place, install(), from what the
// program chose for it and which guards want it; a signal that was ignored
// when the program started is never touched, so that it stays ignored here
// and in every child. SIGCHLD is the exception: it is the program's own,
// taken back at start.
#include "platform/platform.h"
#include "platform/posix/signals.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace platform {

namespace {

// What the program itself chose for a signal.
enum class own_action { as_found, ignored, held, noted };

struct signal_slot {
    bool known = false;
    bool ignored_at_start = false;
    struct sigaction found {};  // the action in force when the program first touched it
    own_action own = own_action::as_found;
};

signal_slot slots[NSIG];

// Every signal a user sends to end a job but Ctrl-C, which has its own rule.
constexpr int held_signals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
constexpr int write_signals[] = {SIGPIPE, SIGXFSZ};
constexpr int job_stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
// Passed on to the child while one runs. The child shares this program's
// process group, so what the terminal sends (Ctrl-C, Ctrl-\, Ctrl-Z) and
// what is sent to the whole job reaches it anyway; these may be sent to
// this program alone.
constexpr int passed_signals[] = {SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM};

volatile std::sig_atomic_t arrived_signal = 0;
volatile std::sig_atomic_t interrupted = 0;

// The pause guard's hooks; set while one lives.
void (*volatile leave_hook)() = nullptr;
void (*volatile resume_hook)() = nullptr;
// The child guard's child, 0 for none.
volatile std::sig_atomic_t guarded_child = 0;

bool is_ignore(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}
bool is_default(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

template <std::size_t count>
bool among(int signal_number, const int (&list)[count]) {
    for (int listed : list) {
        if (listed == signal_number) return true;
    }
    return false;
}

bool stops_by_default(int signal_number) { return among(signal_number, job_stop_signals); }

// Whether the default action ends the program: everything but the stop
// signals and those ignored by default.
bool ends_by_default(int signal_number) {
    switch (signal_number) {
    case SIGKILL:
    case SIGSTOP:
    case SIGCHLD:
    case SIGCONT:
    case SIGURG:
    case SIGWINCH:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
        return false;
    default:
        return true;
    }
}

// Signals the C library keeps for itself, below SIGRTMIN.
bool is_reserved(int signal_number) { return signal_number > SIGSYS && signal_number < SIGRTMIN; }

signal_slot& slot_of(int signal_number) {
    signal_slot& slot = slots[signal_number];
    if (!slot.known) {
        ::sigaction(signal_number, nullptr, &slot.found);
        slot.ignored_at_start = is_ignore(slot.found);
        slot.known = true;
    }
    return slot;
}

bool wanted_by_pause_guard(int signal_number, const signal_slot& slot) {
    if (leave_hook == nullptr || slot.own != own_action::as_found || is_ignore(slot.found)) return false;
    return ends_by_default(signal_number) || stops_by_default(signal_number) || signal_number == SIGCONT;
}

bool passed_to_child(int signal_number) { return guarded_child != 0 && among(signal_number, passed_signals); }

void leave() {
    if (void (*hook)() = leave_hook) hook();
}
void resume() {
    if (void (*hook)() = resume_hook) hook();
}

void dispatch(int signal_number, siginfo_t* info, void* context);

void install(int signal_number) {
    signal_slot& slot = slot_of(signal_number);
    if (slot.ignored_at_start) return;
    struct sigaction action {};
    bool handled = slot.own == own_action::held || slot.own == own_action::noted ||
                   wanted_by_pause_guard(signal_number, slot) || passed_to_child(signal_number);
    if (handled) {
        action.sa_sigaction = dispatch;
        action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
        sigfillset(&action.sa_mask);
    } else if (slot.own == own_action::ignored) {
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
    } else {
        action = slot.found;
    }
    ::sigaction(signal_number, &action, nullptr);
}

void set_own_action(int signal_number, own_action own) {
    signal_slot& slot = slot_of(signal_number);
    if (slot.ignored_at_start) return;
    slot.own = own;
    install(signal_number);
}

void set_default_action(int signal_number) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
}

// Takes the signal's default action now. Returns only from a stop, once
// the program has been continued.
void take_default_action(int signal_number) {
    set_default_action(signal_number);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    ::raise(signal_number);
    if (!stops_by_default(signal_number)) ::_exit(128 + signal_number);
    ::sigprocmask(SIG_BLOCK, &just_this, nullptr);
    install(signal_number);
}

// What the program had before the guards took the signal over.
void pass_on(int signal_number, siginfo_t* info, void* context) {
    const struct sigaction& found = slots[signal_number].found;
    if (is_ignore(found)) return;
    if (!is_default(found)) {
        leave();
        if ((found.sa_flags & SA_SIGINFO) != 0) {
            found.sa_sigaction(signal_number, info, context);
        } else {
            found.sa_handler(signal_number);
        }
        resume();
        return;
    }
    if (signal_number == SIGCONT) {
        resume();
        return;
    }
    if (!ends_by_default(signal_number) && !stops_by_default(signal_number)) return;
    leave();
    take_default_action(signal_number);
    resume();
}

void dispatch(int signal_number, siginfo_t* info, void* context) {
    int saved_errno = errno;
    if (passed_to_child(signal_number)) ::kill(static_cast<pid_t>(guarded_child), signal_number);
    switch (slots[signal_number].own) {
    case own_action::held:
        arrived_signal = signal_number;
        break;
    case own_action::noted:
        interrupted = 1;
        break;
    case own_action::ignored:
        break;
    case own_action::as_found:
        pass_on(signal_number, info, context);
        break;
    }
    errno = saved_errno;
}

template <std::size_t count>
void install_all(const int (&list)[count]) {
    for (int signal_number : list) install(signal_number);
}

// Every signal the pause guard may take over.
void install_catchable() {
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (signal_number == SIGKILL || signal_number == SIGSTOP || is_reserved(signal_number)) continue;
        install(signal_number);
    }
}

}  // namespace

namespace posix {

void block_all_signals(sigset_t& previous) {
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &previous);
}

void restore_signal_mask(const sigset_t& previous) { ::sigprocmask(SIG_SETMASK, &previous, nullptr); }

namespace {

// The handlers read the hooks, so they change with every signal blocked.
void set_pause_hooks(void (*leave)(), void (*resume)()) {
    sigset_t previous;
    block_all_signals(previous);
    leave_hook = leave;
    resume_hook = resume;
    install_catchable();
    restore_signal_mask(previous);
}

}  // namespace

pause_guard::pause_guard(void (*leave)(), void (*resume)()) { set_pause_hooks(leave, resume); }

pause_guard::~pause_guard() { set_pause_hooks(nullptr, nullptr); }

child_guard::child_guard(pid_t child) {
    guarded_child = child;
    install_all(passed_signals);
}

child_guard::~child_guard() {
    guarded_child = 0;
    install_all(passed_signals);
}

void set_child_actions() {
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        struct sigaction action {};
        if (::sigaction(signal_number, nullptr, &action) != 0) continue;
        bool handled = !is_ignore(action) && !is_default(action);
        const signal_slot& slot = slots[signal_number];
        bool ignored_by_choice = slot.known && !slot.ignored_at_start && slot.own == own_action::ignored;
        if (handled || ignored_by_choice) set_default_action(signal_number);
    }
}

void take_child_signal() {
    // Ignored, it would make the kernel reap the children itself, and
    // their statuses would be lost to the waits for them.
    set_default_action(SIGCHLD);
}

}  // namespace posix

void ignore_interrupts() { set_own_action(SIGINT, own_action::ignored); }

void watch_interrupts() {
    interrupted = 0;
    set_own_action(SIGINT, own_action::noted);
}

bool interrupt_arrived() {
    bool arrived = interrupted != 0;
    interrupted = 0;
    return arrived;
}

void hold_termination() {
    for (int signal_number : held_signals) set_own_action(signal_number, own_action::held);
}

bool termination_arrived() { return arrived_signal != 0; }

void end_as_interrupted() {
    if (!slot_of(SIGINT).ignored_at_start) take_default_action(SIGINT);
}

void end_if_terminated() {
    int signal_number = arrived_signal;
    if (signal_number == 0) return;
    take_default_action(signal_number);
}

void report_failed_writes() {
    for (int signal_number : write_signals) set_own_action(signal_number, own_action::ignored);
}

}  // namespace platform
