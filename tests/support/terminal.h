// A program on a real pseudo-terminal: keys typed, the screen read back.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <sys/types.h>
#include <termios.h>
#include <vector>

namespace test_support {

struct terminal_session {
    int master = -1;
    int slave = -1;     // kept open to read the terminal's settings
    int err_pipe = -1;  // the child's standard error, apart from the screen
    pid_t child = -1;
    std::string screen;  // everything the terminal showed so far
    std::string err;     // everything written to standard error so far
    struct termios initial {};  // the terminal's settings before the program started

    // Where the program's standard error goes.
    enum class error_stream { pipe, terminal };

    // Starts `program` with standard input and output on the terminal and
    // standard error on a pipe (read into `err`) or on the terminal too.
    terminal_session(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& set_env = {},
                     error_stream error_to = error_stream::pipe);
    ~terminal_session();
    terminal_session(const terminal_session&) = delete;
    terminal_session& operator=(const terminal_session&) = delete;

    void type(const std::string& keys);
    // Reads until `needle` has appeared on standard error (or the time is up).
    bool wait_for_err(const std::string& needle, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Reads until `needle` has appeared on the screen (or the time is up),
    // at `from` or after.
    bool wait_for_screen(const std::string& needle, std::chrono::milliseconds limit = std::chrono::seconds(10),
                         std::size_t from = 0);
    // Waits until the program reads keys one at a time without echo, so
    // that keys typed from then on are the program's alone.
    bool wait_for_key_read(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Reads until the program has stopped (or the time is up).
    bool wait_for_stop(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Reads what is left and waits for the program to end; its status.
    int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Whether the program is still running after `grace`.
    bool still_running(std::chrono::milliseconds grace);
    struct termios settings() const;

private:
    void pump(std::chrono::milliseconds limit);
};

bool same_settings(const struct termios& a, const struct termios& b);

}  // namespace test_support
