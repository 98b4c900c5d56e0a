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
#include <sys/prctl.h>
#include <sys/resource.h>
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

// What a child's start needs, made ready before the child exists: between
// fork and exec the child may only make system calls, since the program's
// other state (its allocator, its locks) is a copy taken at any moment.
struct child_start {
    const char* file = nullptr;
    char** argv = nullptr;
    pid_t parent = 0;
    bool take_terminal = false;
    sigset_t to_default {};  // signals whose action the child sets to the default
    sigset_t mask {};        // the child's signal mask
    struct redirection {
        int target = -1;
        std::string path;  // native; empty: the parent's stream
        int flags = 0;
    };
    redirection streams[3];
    int report = -1;  // where the child writes why it could not start
};

child_start::redirection redirection_of(int target, const std::string& path) {
    int flags = target == STDIN_FILENO ? O_RDONLY : (O_WRONLY | O_CREAT | O_TRUNC);
    return {target, path.empty() ? std::string() : native_path(path), flags};
}

// In the child: the failed step's error number to the parent, then the end.
[[noreturn]] void start_failed(const child_start& start) {
    int failure = errno;
    (void)!::write(start.report, &failure, sizeof failure);
    ::_exit(127);
}

// In the child, after fork: its own process group (with the terminal when
// it reads it), the parent-death signal, the standard streams, the signal
// actions and mask, then the program. Every step's result is checked.
[[noreturn]] void become_child(const child_start& start) {
    // The parent's handlers are no use here, and a signal let through below
    // must not run one before the program replaces this copy.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        struct sigaction action {};
        if (::sigaction(signal_number, nullptr, &action) != 0) continue;
        bool handled = (action.sa_flags & SA_SIGINFO) != 0 || (action.sa_handler != SIG_IGN && action.sa_handler != SIG_DFL);
        if (!handled && !sigismember(&start.to_default, signal_number)) continue;
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        sigemptyset(&default_action.sa_mask);
        ::sigaction(signal_number, &default_action, nullptr);
    }
    if (::setpgid(0, 0) != 0) start_failed(start);
    if (start.take_terminal && ::tcsetpgrp(STDIN_FILENO, ::getpgrp()) != 0) start_failed(start);
    // The child ends with this thread of the parent, however that ends;
    // a parent gone already is one this child will never hear of.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) start_failed(start);
    if (::getppid() != start.parent) ::_exit(127);
    for (const child_start::redirection& stream : start.streams) {
        if (stream.path.empty()) continue;
        int opened = ::open(stream.path.c_str(), stream.flags | O_CLOEXEC, 0666);
        if (opened < 0) start_failed(start);
        if (opened == stream.target) {
            // The parent had this stream closed: the file took its number.
            if (::fcntl(opened, F_SETFD, 0) != 0) start_failed(start);
            continue;
        }
        if (::dup2(opened, stream.target) != stream.target) start_failed(start);
        ::close(opened);
    }
    if (::sigprocmask(SIG_SETMASK, &start.mask, nullptr) != 0) start_failed(start);
    ::execve(start.file, start.argv, environ);
    start_failed(start);
}

// Starts the child; the error number when it could not be, or 0. The child
// says why it could not start through a pipe that its program's start
// closes.
int start_child(child_start& start, std::uint32_t minimum_stack, pid_t& child) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    // Above the standard streams, which the child's own may replace.
    for (int& end : report) {
        if (end > STDERR_FILENO) continue;
        int moved = ::fcntl(end, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        ::close(end);
        end = moved;
    }
    if (report[0] < 0 || report[1] < 0) {
        int failed = errno;
        for (int end : report) {
            if (end >= 0) ::close(end);
        }
        return failed;
    }
    start.report = report[1];
    // The child inherits the stack limit; ours goes back once it is started.
    struct rlimit saved_stack {};
    bool stack_raised = posix::raise_stack_limit(minimum_stack, saved_stack);
    child = ::fork();
    if (child == 0) become_child(start);
    int failed = child < 0 ? errno : 0;
    if (stack_raised) ::setrlimit(RLIMIT_STACK, &saved_stack);
    ::close(report[1]);
    int child_failure = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &child_failure, sizeof child_failure);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (failed != 0) return failed;
    if (got == static_cast<ssize_t>(sizeof child_failure)) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return child_failure;
    }
    return 0;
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

    child_start start;
    start.file = what.file.c_str();
    start.argv = argv.data();
    start.parent = ::getpid();
    start.streams[0] = redirection_of(STDIN_FILENO, streams.input);
    start.streams[1] = redirection_of(STDOUT_FILENO, streams.output);
    start.streams[2] = redirection_of(STDERR_FILENO, streams.error);
    // Signals stay blocked here until the child is known, not in the child.
    sigset_t previous;
    posix::block_all_signals(previous);
    // The child runs in a process group of its own, so that a signal passed
    // on reaches every process it starts. When it reads the terminal it
    // becomes the terminal's foreground group, so that it may read and
    // Ctrl-C reaches it directly; started in the background, it gets the
    // terminal when the job is brought to the foreground.
    start.take_terminal = child_reads_terminal && has_terminal();
    // Signals ignored here but not at the start, such as Ctrl-C, are the
    // child's at their default again.
    posix::signals_to_default_in_child(start.to_default);
    start.mask = previous;
    pid_t child = 0;
    int failed = termination_arrived() ? EINTR : start_child(start, what.minimum_stack, child);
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
