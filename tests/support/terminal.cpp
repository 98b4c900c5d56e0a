/*
 * Runs one program on the slave side of a pseudo-terminal and plays its user from the master side.
 * The constructor forks and executes the child; afterwards the waiting methods loop over pump,
 * which moves what the child wrote into screen and err until a condition or a deadline is met.
 * Output is therefore collected only while some method waits. The parent keeps the slave open as
 * well, so that settings() can ask for the terminal's modes. Once still_running or wait_exit has
 * reaped the child, child is -1 and the destructor has nothing left to kill.
 */
#include "tests/support/terminal.h"

#include "tests/support/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

terminal_session::terminal_session(const std::string& program, const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& set_env, error_stream error_to) {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    tcgetattr(slave, &initial);
    int err_fds[2];
    // Close-on-exec keeps both pipe ends out of the program; the copy dup2 puts on descriptor 2
    // does not inherit the flag.
    if (pipe2(err_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> texts{program};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // Only a session leader without a controlling terminal can take one with TIOCSCTTY, so
        // setsid comes first. With it, a typed interrupt or suspend key can reach the program as a
        // signal.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(error_to == error_stream::terminal ? slave : err_fds[1], 2);
        close(master);
        close(slave);
        for (const auto& [name, value] : set_env) setenv(name.c_str(), value.c_str(), 1);
        start_program_afresh();
        execv(program.c_str(), argv.data());
        // _exit skips the exit handlers and buffered output copied from the test process. A failed
        // exec thus shows as status 127.
        _exit(127);
    }
    // While the parent held this end, err_pipe would never report end of file.
    close(err_fds[1]);
    err_pipe = err_fds[0];
    if (error_to == error_stream::terminal) {
        close(err_pipe);
        err_pipe = -1;
    }
}

terminal_session::~terminal_session() {
    if (child > 0) {
        // SIGKILL ends a stopped program too, so the waitpid below cannot hang on one.
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    close(master);
    close(slave);
    close(err_pipe);
}

void terminal_session::type(const std::string& keys) {
    if (write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
        throw std::runtime_error("typing failed");
    }
}

void terminal_session::pump(std::chrono::milliseconds limit) {
    pollfd fds[2] = {{master, POLLIN, 0}, {err_pipe, POLLIN, 0}};
    int nfds = err_pipe >= 0 ? 2 : 1;
    // A timeout and a failed poll both return quietly; the callers check their own deadlines.
    if (poll(fds, nfds, static_cast<int>(limit.count())) <= 0) return;
    char buffer[4096];
    if (fds[0].revents & POLLIN) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) screen.append(buffer, static_cast<std::size_t>(n));
    }
    // POLLHUP alone means that the writers are gone and nothing is unread. The read then gives 0
    // and the pipe is dropped, as otherwise each later poll would return at once.
    if (nfds == 2 && (fds[1].revents & (POLLIN | POLLHUP))) {
        ssize_t n = read(err_pipe, buffer, sizeof buffer);
        if (n > 0) {
            err.append(buffer, static_cast<std::size_t>(n));
        } else {
            close(err_pipe);
            err_pipe = -1;
        }
    }
}

bool terminal_session::wait_for_err(const std::string& needle, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (err.find(needle) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The cast cuts fractions off: with 0.6 ms left the count is 0 and the wait is over.
        if (left.count() <= 0) return false;
        pump(left);
    }
    return true;
}

bool terminal_session::wait_for_screen(const std::string& needle, std::chrono::milliseconds limit,
                                       std::size_t from) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Earlier output matches as well; a caller wanting only new text passes the screen's size from
    // before its keys.
    while (screen.find(needle, from) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pump(left);
    }
    return true;
}

bool terminal_session::wait_for_key_read(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Either flag still set keeps the loop going: both line editing and echo must be off.
    while ((settings().c_lflag & (ICANON | ECHO)) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pump(std::chrono::milliseconds(5));
    }
    return true;
}

bool terminal_session::wait_for_stop(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // WUNTRACED reports a stopped child without reaping it, so child stays valid.
        if (waitpid(child, &status, WUNTRACED | WNOHANG) == child && WIFSTOPPED(status)) return true;
        pump(std::chrono::milliseconds(20));
    }
    return false;
}

bool terminal_session::still_running(std::chrono::milliseconds grace) {
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
        pump(std::chrono::milliseconds(20));
        if (waitpid(child, nullptr, WNOHANG) == child) {
            child = -1;
            return false;
        }
    }
    return true;
}

int terminal_session::wait_exit(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        pump(std::chrono::milliseconds(20));
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            child = -1;
            // Collect what the program wrote just before it ended.
            for (int i = 0; i < 5; ++i) pump(std::chrono::milliseconds(20));
            // A program ended by SIGINT (2), for example, gives 130.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    // The child is left running, for a later wait or the destructor.
    return -1;
}

struct termios terminal_session::settings() const {
    struct termios now {};
    tcgetattr(slave, &now);
    return now;
}

bool same_settings(const struct termios& a, const struct termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace test_support
