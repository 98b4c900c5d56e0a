// Spawn-and-wait on POSIX.
#include "platform/platform.h"
#include "platform/posix/errors.h"
#include "platform/posix/launch.h"
#include "platform/posix/signals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

std::string find_command(std::string_view program, command_lookup lookup) {
    std::string native = native_path(program);
    if (lookup == command_lookup::none || native.find('/') != std::string::npos) return native;
    if (lookup == command_lookup::current_then_path && is_program(native)) return "./" + native;
    std::optional<std::string> path = get_env("PATH");
    if (!path) return {};
    for (const std::string& element : list_elements(*path)) {
        if (element.empty() && lookup == command_lookup::current_then_path) continue;
        std::string candidate = (element.empty() ? std::string(".") : native_path(element)) + "/" + native;
        if (is_program(candidate)) return candidate;
    }
    return {};
}

namespace {

// The file and argv to start, launchers resolved; false (errno set) when there is none.
bool plan(std::string_view program, const std::vector<std::string>& args, command_lookup lookup,
          posix::launch& out) {
    out.file = find_command(program, lookup);
    if (out.file.empty()) {
        errno = ENOENT;
        return false;
    }
    out.args = args;
    return posix::resolve_launchers(out) == 0;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> list;
    list.reserve(texts.size() + 1);
    for (std::string& text : texts) list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

// Whether this program's group has the terminal on standard input.
bool has_terminal() { return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp(); }

// Makes `group` the terminal's foreground group. A group in the background
// may do so only with SIGTTOU blocked.
void give_terminal_to(pid_t group) {
    sigset_t previous;
    posix::block_all_signals(previous);
    ::tcsetpgrp(STDIN_FILENO, group);
    posix::restore_signal_mask(previous);
}

// The child, which reads the terminal, was stopped: by Ctrl-Z, or because it
// read the terminal while it did not have it. When it only lacked the
// terminal and this program has it, the child gets it and goes on. Otherwise
// this program takes the terminal back and stops too, so that the shell sees
// its job stopped, and once continued continues the child, giving it the
// terminal again when the job is in the foreground. A child stopped by
// anything but job control is left to whoever stopped it.
void stop_with(pid_t child, int stop_signal) {
    if (stop_signal != SIGTSTP && stop_signal != SIGTTIN && stop_signal != SIGTTOU) return;
    pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
    bool for_the_terminal = stop_signal == SIGTTIN || stop_signal == SIGTTOU;
    if (foreground == child) {
        give_terminal_to(::getpgrp());
    } else if (for_the_terminal && foreground == ::getpgrp()) {
        give_terminal_to(child);
        ::kill(-child, SIGCONT);
        return;
    }
    posix::stop_like(stop_signal);
    if (::tcgetpgrp(STDIN_FILENO) == ::getpgrp()) give_terminal_to(child);
    ::kill(-child, SIGCONT);
}

// Waits for the child to end, leaving it to be reaped, so that a signal
// passed on to its group never reaches a group that took its number.
void wait_for_end(pid_t child, bool child_reads_terminal) {
    int events = WEXITED | WNOWAIT | (child_reads_terminal ? WSTOPPED : 0);
    for (;;) {
        siginfo_t info {};
        if (::waitid(P_PID, static_cast<id_t>(child), &info, events) != 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (info.si_code != CLD_STOPPED) break;
        // Taken off the list of events, so that the next wait sees a new one.
        ::waitid(P_PID, static_cast<id_t>(child), &info, WSTOPPED | WNOHANG);
        stop_with(child, info.si_status);
    }
    if (child_reads_terminal && ::tcgetpgrp(STDIN_FILENO) == child) give_terminal_to(::getpgrp());
}

// How the child ended; a failed wait is a failure, never a status.
child_outcome reap(pid_t child) {
    child_outcome outcome;
    outcome.started = true;
    int status = 0;
    pid_t reaped = 0;
    do {
        reaped = ::waitpid(child, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped < 0) {
        outcome.failure = posix::last_error();
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    } else {
        outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return outcome;
}

// The setup of a child's start, undone when it goes.
struct spawn_setup {
    posix_spawn_file_actions_t actions {};
    posix_spawnattr_t attributes {};
    bool has_actions = false;
    bool has_attributes = false;
    spawn_setup() = default;
    spawn_setup(const spawn_setup&) = delete;
    spawn_setup& operator=(const spawn_setup&) = delete;
    ~spawn_setup() {
        if (has_attributes) posix_spawnattr_destroy(&attributes);
        if (has_actions) posix_spawn_file_actions_destroy(&actions);
    }
};

int redirect(posix_spawn_file_actions_t& actions, int target, const std::string& path) {
    if (path.empty()) return 0;
    int flags = target == STDIN_FILENO ? O_RDONLY : (O_WRONLY | O_CREAT | O_TRUNC);
    return posix_spawn_file_actions_addopen(&actions, target, native_path(path).c_str(), flags, 0666);
}

// Sets up the start of a child with `streams` and the signal mask
// `child_mask`; the error number of the first step that fails, or 0.
int set_up(spawn_setup& setup, const child_streams& streams, bool child_reads_terminal, const sigset_t& child_mask) {
    int failed = posix_spawn_file_actions_init(&setup.actions);
    if (failed != 0) return failed;
    setup.has_actions = true;
    if ((failed = posix_spawnattr_init(&setup.attributes)) != 0) return failed;
    setup.has_attributes = true;
    // The child runs in a process group of its own, so that a signal passed
    // on reaches every process it starts. When it reads the terminal it
    // becomes the terminal's foreground group, so that it may read and
    // Ctrl-C reaches it directly; started in the background, it gets the
    // terminal when the job is brought to the foreground.
    if ((failed = posix_spawnattr_setpgroup(&setup.attributes, 0)) != 0) return failed;
    if (child_reads_terminal && has_terminal() &&
        (failed = posix_spawn_file_actions_addtcsetpgrp_np(&setup.actions, STDIN_FILENO)) != 0) {
        return failed;
    }
    // Signals ignored here but not at the start, such as Ctrl-C, are the
    // child's at their default again.
    sigset_t defaults;
    posix::signals_to_default_in_child(defaults);
    if ((failed = posix_spawnattr_setsigdefault(&setup.attributes, &defaults)) != 0) return failed;
    if ((failed = posix_spawnattr_setsigmask(&setup.attributes, &child_mask)) != 0) return failed;
    short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if ((failed = posix_spawnattr_setflags(&setup.attributes, flags)) != 0) return failed;
    if ((failed = redirect(setup.actions, STDIN_FILENO, streams.input)) != 0) return failed;
    if ((failed = redirect(setup.actions, STDOUT_FILENO, streams.output)) != 0) return failed;
    return redirect(setup.actions, STDERR_FILENO, streams.error);
}

// Starts the child; the error number when it could not be, or 0.
int start(const posix::launch& what, spawn_setup& setup, std::vector<char*>& argv, pid_t& child) {
    // The child inherits the stack limit; ours goes back once it is started.
    struct rlimit saved_stack {};
    bool stack_raised = posix::raise_stack_limit(what.minimum_stack, saved_stack);
    int failed = ::posix_spawn(&child, what.file.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (stack_raised) ::setrlimit(RLIMIT_STACK, &saved_stack);
    return failed;
}

}  // namespace

child_outcome run_child(std::string_view program, const std::vector<std::string>& args, command_lookup lookup,
                        const child_streams& streams) {
    posix::launch what;
    child_outcome outcome;
    if (!plan(program, args, lookup, what)) {
        outcome.failure = posix::last_error();
        return outcome;
    }
    std::vector<char*> argv = pointers_to(what.args);
    bool child_reads_terminal = streams.input.empty() && ::isatty(STDIN_FILENO) != 0;

    // Signals stay blocked here until the child is known, not in the child.
    sigset_t previous;
    posix::block_all_signals(previous);
    spawn_setup setup;
    pid_t child = 0;
    int failed = termination_arrived() ? EINTR : set_up(setup, streams, child_reads_terminal, previous);
    if (failed == 0) failed = start(what, setup, argv, child);
    if (failed == 0) {
        std::optional<posix::child_group_guard> guard;
        guard.emplace(child, child_reads_terminal);
        posix::restore_signal_mask(previous);
        wait_for_end(child, child_reads_terminal);
        posix::block_all_signals(previous);
        guard.reset();
        outcome = reap(child);
    } else {
        outcome.failure = error{failed};
    }
    posix::restore_signal_mask(previous);
    return outcome;
}

int spawn_and_wait(std::string_view program, const std::vector<std::string>& args, command_lookup lookup,
                   const child_streams& streams) {
    child_outcome outcome = run_child(program, args, lookup, streams);
    if (!outcome.started || outcome.failure.failed()) return -1;
    return outcome.signal != 0 ? 128 + outcome.signal : outcome.exit_status;
}

std::string signal_text(int signal_number) {
    const char* text = ::strsignal(signal_number);
    return text != nullptr ? text : "signal " + std::to_string(signal_number);
}

start_failure exec_program(std::string_view program, const std::vector<std::string>& args, command_lookup lookup) {
    posix::launch what;
    start_failure failed;
    if (!plan(program, args, lookup, what)) {
        failed.failure = posix::last_error();
        failed.file = what.file;
        failed.launcher_loop = what.loop;
        return failed;
    }
    std::vector<char*> argv = pointers_to(what.args);
    struct rlimit saved_stack {};
    bool stack_raised = posix::raise_stack_limit(what.minimum_stack, saved_stack);
    ::execve(what.file.c_str(), argv.data(), environ);
    failed.failure = posix::last_error();
    failed.file = what.file;
    if (stack_raised) ::setrlimit(RLIMIT_STACK, &saved_stack);
    return failed;
}

std::string own_executable() {
    std::string buffer(256, '\0');
    for (;;) {
        ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return {};
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace platform
