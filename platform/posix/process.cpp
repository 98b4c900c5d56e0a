// Spawn-and-wait on POSIX.
#include "platform/platform.h"
#include "platform/posix/errors.h"
#include "platform/posix/launch.h"
#include "platform/posix/signals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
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

// The processes this program started or took over as a subreaper, from
// each of its threads' lists in /proc.
std::vector<pid_t> own_children() {
    std::vector<pid_t> children;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return children;
    while (struct dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        std::string list;
        int file = ::open(("/proc/self/task/" + std::string(task->d_name) + "/children").c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0) continue;
        char buffer[512];
        ssize_t got = 0;
        while ((got = ::read(file, buffer, sizeof buffer)) > 0) list.append(buffer, static_cast<std::size_t>(got));
        ::close(file);
        pid_t number = 0;
        for (char c : list) {
            if (c >= '0' && c <= '9') {
                number = number * 10 + (c - '0');
            } else if (number != 0) {
                children.push_back(number);
                number = 0;
            }
        }
        if (number != 0) children.push_back(number);
    }
    ::closedir(tasks);
    return children;
}

// waitpid, made again while a signal interrupts it.
pid_t wait_uninterrupted(pid_t child, int* status) {
    pid_t reaped = 0;
    do {
        reaped = ::waitpid(child, status, 0);
    } while (reaped < 0 && errno == EINTR);
    return reaped;
}

// A process the child started and left running when it ended (a wrapper
// script that did not exec the engine, ended by a signal) has become this
// program's own, as a subreaper's: it goes too, so that nothing of the
// child runs on in what the caller is about to remove.
void end_leftovers() {
    for (;;) {
        std::vector<pid_t> leftovers = own_children();
        if (leftovers.empty()) return;
        for (pid_t leftover : leftovers) {
            ::kill(leftover, SIGKILL);
            // One that cannot be waited for would be listed for ever.
            if (wait_uninterrupted(leftover, nullptr) < 0) return;
        }
    }
}

// Waits for the child to end, leaving it to be reaped, so that a signal
// passed on to it never reaches a process that took its number.
void wait_for_end(pid_t child) {
    siginfo_t info {};
    while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
}

// How the child ended; a failed wait is a failure, never a status.
child_outcome reap(pid_t child) {
    child_outcome outcome;
    outcome.started = true;
    int status = 0;
    if (wait_uninterrupted(child, &status) < 0) {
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
    sigset_t mask {};  // the child's signal mask
    struct redirection {
        int target = -1;
        std::string path;  // native; empty: the parent's stream
        int flags = 0;
    };
    redirection streams[3];
    int directory = -1;  // the directory to start in; -1: the parent's
    int report = -1;     // where the child writes why it could not start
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

// In the child, after fork: the parent-death signal, the standard streams,
// the directory, the signal actions and mask, then the program. Every step's result is
// checked.
[[noreturn]] void become_child(const child_start& start) {
    // The parent's handlers are no use here, and a signal let through below
    // must not run one before the program replaces this copy; what the
    // parent ignores since its start, such as Ctrl-C, is the child's again.
    posix::set_child_actions();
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
    if (start.directory >= 0 && ::fchdir(start.directory) != 0) start_failed(start);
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
        (void)wait_uninterrupted(child, nullptr);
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

    child_start start;
    start.file = what.file.c_str();
    start.argv = argv.data();
    start.parent = ::getpid();
    start.streams[0] = redirection_of(STDIN_FILENO, streams.input);
    start.streams[1] = redirection_of(STDOUT_FILENO, streams.output);
    start.streams[2] = redirection_of(STDERR_FILENO, streams.error);
    if (streams.directory.is_open()) start.directory = streams.directory.file->fd;
    // Signals stay blocked here until the child is known, not in the child.
    sigset_t previous;
    posix::block_all_signals(previous);
    // The child runs in this program's process group, as a command run by
    // system(3) does: the terminal's signals (Ctrl-C, Ctrl-Z) and a stop for
    // the terminal (tostop, a read in the background) reach both at once,
    // and the shell's fg and bg continue both. What it leaves running when
    // it ends comes to this program, which ends it.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    start.mask = previous;
    pid_t child = 0;
    int failed = termination_arrived() ? EINTR : start_child(start, what.minimum_stack, child);
    if (failed == 0) {
        {
            posix::child_guard guard(child);
            posix::restore_signal_mask(previous);
            wait_for_end(child);
            posix::block_all_signals(previous);
        }
        outcome = reap(child);
        end_leftovers();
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
