/*
 * Runs a program in a child process for a test, feeds it input, collects both output streams and
 * turns its end into one status number. Strings for argv and the environment are built before the
 * fork; the child then resets inherited state, enters its directory, may drop root and executes. A
 * fourth pipe tells the parent whether those steps succeeded, and only after that answer does the
 * deadline start and the poll loop move data. Once both outputs are closed or the time is up, the
 * child is reaped, so no run leaves a zombie.
 */
#include "tests/support/process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <grp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace test_support {

namespace {

// Removals come before settings, so a name in both lists ends up set. Entries split at the first
// "=": "A=b=c" gives the name A and the value "b=c". The map keeps one entry for each name.
std::vector<std::string> environment_for(const run_request& request) {
    std::map<std::string, std::string> env;
    if (!request.clear_env) {
        for (char** entry = environ; *entry != nullptr; ++entry) {
            std::string text = *entry;
            std::size_t eq = text.find('=');
            if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
        }
    }
    for (const auto& name : request.unset_env) env.erase(name);
    for (const auto& [name, value] : request.set_env) env[name] = value;
    std::vector<std::string> list;
    for (const auto& [name, value] : env) list.push_back(name + "=" + value);
    return list;
}

// The steps of the child before the program runs; the one that failed is
// written to the parent as one byte.
enum class child_step : char { enter_cwd = 'c', drop_privileges = 'p', execute = 'x' };

[[noreturn]] void child_failed(int report_fd, child_step step) {
    char byte = static_cast<char>(step);
    (void)!write(report_fd, &byte, 1);
    // Unlike exit, _exit runs no exit handlers and flushes no stdio buffers, which after the fork
    // are copies of the parent's and would be written twice.
    _exit(127);
}

int status_of_failed(char step) {
    switch (static_cast<child_step>(step)) {
        case child_step::enter_cwd: return status_cannot_enter_cwd;
        case child_step::drop_privileges: return status_cannot_drop_privileges;
        default: return status_cannot_execute;
    }
}

// Reads the child's one-byte report; none when the program started.
std::optional<char> failed_step(int report_fd) {
    // End of file means success: execve closes the child's close-on-exec write end. The parent
    // must have closed its own copy before calling this, or the read would never end.
    char byte = 0;
    for (;;) {
        ssize_t n = read(report_fd, &byte, 1);
        if (n == 1) return byte;
        if (n < 0 && errno == EINTR) continue;
        return std::nullopt;
    }
}

// The result points into `texts`, which must outlive it and stay unchanged. execve needs the
// closing null.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

// Ignored signals and the signal mask survive execve, so without this the program would inherit
// the SIGPIPE setting that run makes.
void start_program_afresh() {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        sigaction(signal_number, &default_action, nullptr);  // fails for SIGKILL, SIGSTOP and the reserved ones
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct rlimit no_core {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
}

run_result run(const run_request& request) {
    std::signal(SIGPIPE, SIG_IGN);  // a child may leave before reading its input
    int in_pipe[2], out_pipe[2], err_pipe[2], report_pipe[2];
    // Close-on-exec keeps the program from holding the write end of its own input, which would
    // hide the end of input from it. The copies dup2 makes lack the flag and stay open.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
        pipe2(report_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argv_texts;
    argv_texts.push_back(request.argv0.value_or(request.program));
    argv_texts.insert(argv_texts.end(), request.args.begin(), request.args.end());
    std::vector<std::string> env_texts = environment_for(request);
    std::vector<char*> argv = pointers(argv_texts);
    std::vector<char*> envp = pointers(env_texts);

    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        start_program_afresh();
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        int report = report_pipe[1];
        // The directory is entered while the child still has its first privileges; a relative
        // program path is then resolved from there.
        if (!request.cwd.empty() && chdir(request.cwd.c_str()) != 0) child_failed(report, child_step::enter_cwd);
        if (request.address_space_limit) {
            struct rlimit limit {*request.address_space_limit, *request.address_space_limit};
            setrlimit(RLIMIT_AS, &limit);
        }
        // Groups go first and the user id last, since after setuid the process may no longer
        // change its groups.
        if (request.unprivileged && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(unprivileged_id) != 0 || setuid(unprivileged_id) != 0)) {
            child_failed(report, child_step::drop_privileges);
        }
        execve(request.program.c_str(), argv.data(), envp.data());
        child_failed(report, child_step::execute);
    }
    // While the parent held these write ends, neither the report nor the outputs would reach end
    // of file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(report_pipe[1]);
    // The report comes before the program can run, or the pipe closes as it starts.
    std::optional<char> failed = failed_step(report_pipe[0]);
    close(report_pipe[0]);

    run_result result;
    auto deadline = std::chrono::steady_clock::now() + request.timeout;
    bool timed_out = false;
    std::size_t written = 0;
    int in_fd = in_pipe[1];
    if (request.input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    bool out_open = true, err_open = true;
    std::function<void()> while_held = request.once_output_is_held;
    while (out_open || err_open) {
        pollfd fds[3];
        int count = 0;
        if (out_open) fds[count++] = {out_pipe[0], POLLIN, 0};
        if (err_open) fds[count++] = {err_pipe[0], POLLIN, 0};
        if (in_fd >= 0) fds[count++] = {in_fd, POLLOUT, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The cast truncates, so one millisecond is added: with 1.7 ms left, poll waits 2, and a
        // result of 0 means the deadline has passed.
        int ready = left.count() > 0 ? poll(fds, count, static_cast<int>(left.count()) + 1) : 0;
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) {
            timed_out = true;
            kill(child, SIGKILL);
            break;
        }
        for (int i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            // The callback runs once, before any output is read; the data stays in the pipe for
            // the next round. A hangup without output triggers it too.
            if (fds[i].fd == out_pipe[0] && while_held) {
                std::exchange(while_held, nullptr)();
                continue;
            }
            if (fds[i].fd == in_fd) {
                ssize_t n = write(in_fd, request.input.data() + written, request.input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                // A failed write, as when the program has closed its input, just ends the feeding
                // and is not reported.
                if (n < 0 || written == request.input.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buffer[65536];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            std::string& target = fds[i].fd == out_pipe[0] ? result.out : result.err;
            if (n > 0) {
                target.append(buffer, static_cast<std::size_t>(n));
            } else {
                (fds[i].fd == out_pipe[0] ? out_open : err_open) = false;
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    close(out_pipe[0]);
    close(err_pipe[0]);
    // A program that closed its output may still be running: it, too, has
    // until the deadline.
    int status = 0;
    for (;;) {
        // After a kill the wait may block; otherwise it polls about every millisecond to keep the
        // deadline.
        pid_t ended = waitpid(child, &status, timed_out ? 0 : WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR)) break;
        if (ended == 0 && std::chrono::steady_clock::now() >= deadline) {
            timed_out = true;
            kill(child, SIGKILL);
        } else if (ended == 0) {
            usleep(1000);
        }
    }
    // A failed step takes precedence, or the child's exit code 127 would pass for the program's
    // own.
    if (failed) {
        result.status = status_of_failed(*failed);
    } else if (timed_out) {
        result.status = status_timed_out;
    } else {
        // Death by a signal is reported as shells do: SIGSEGV, 11, gives 139.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return result;
}

run_result run(const std::string& program, const std::vector<std::string>& args) {
    run_request request;
    request.program = program;
    request.args = args;
    return run(request);
}

std::string unprivileged_copy(const std::string& program, const std::string& tree_root) {
    if (geteuid() != 0) return program;
    std::filesystem::path copy = std::filesystem::path(tree_root) / "bin" / std::filesystem::path(program).filename();
    std::filesystem::create_directories(copy.parent_path());
    // copy_file does not overwrite, so a second copy of the same file name into one tree throws.
    std::filesystem::copy_file(program, copy);
    return copy.string();
}

outcome outcome_of(const run_result& result) { return {result.out, result.err, result.status}; }

std::ostream& operator<<(std::ostream& stream, const outcome& value) {
    return stream << "{out: \"" << value.out << "\", err: \"" << value.err << "\", status: " << value.status << "}";
}

process_stat stat_of_process(long pid) {
    std::string line;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), line);
    // The name may itself hold parentheses, hence the first "(" and the last ")": "42 (a) b) S 1"
    // gives "a) b" and "S 1". A process already gone leaves the line empty and yields an empty
    // result.
    std::size_t open = line.find('(');
    std::size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) return {};
    return {line.substr(open + 1, close - open - 1), line.substr(close + 2)};
}

}  // namespace test_support
