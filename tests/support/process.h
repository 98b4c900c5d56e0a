// Runs a built program the way a user would: argv, environment, current
// directory and standard input chosen by the test; exit status, standard
// output and standard error captured.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace test_support {

// The user and group of a run with `unprivileged` set, when the tests run as root.
inline constexpr unsigned unprivileged_id = 65534;

// Statuses of a run whose program never started, or was stopped for taking
// too long: beyond every exit status (0 to 255) and every status of a signal
// (128 + its number), so that none can pass for the program's own.
inline constexpr int status_cannot_enter_cwd = 1001;
inline constexpr int status_cannot_drop_privileges = 1002;
inline constexpr int status_cannot_execute = 1003;
inline constexpr int status_timed_out = 1004;

struct run_request {
    std::string program;            // the file to execute
    std::vector<std::string> args;  // argv without argv[0]
    std::optional<std::string> argv0;  // defaults to `program`
    std::map<std::string, std::string> set_env;
    std::vector<std::string> unset_env;
    bool clear_env = false;  // start from an empty environment
    std::string cwd;         // empty: the test's own
    std::string input;       // bytes on standard input, then end of input
    std::optional<unsigned long> address_space_limit;  // bytes
    // As root: the program runs as unprivileged_id, without supplementary
    // groups, so that permission bits count. Otherwise it runs as the tests
    // do. The program must be a file that user may run (unprivileged_copy).
    bool unprivileged = false;
    // Killed after this long, with status_timed_out.
    std::chrono::seconds timeout{300};
    // When set, standard output is left unread until the program has written
    // to it (or closed it), and this runs then: a program writing more than
    // the pipe holds waits in that write meanwhile, its other threads going on.
    std::function<void()> once_output_is_held;
};

struct run_result {
    int status = -1;  // exit status, 128 + signal, or one of the statuses above
    std::string out;
    std::string err;
};

run_result run(const run_request& request);

// In a child about to execute a program: every signal at its default action
// and none blocked, whatever the test process set or was started with, and
// no core files, so that a program ends by a signal as it would from a shell
// and leaves nothing in the test's tree.
void start_program_afresh();

// What a run showed, compared as one: standard output, standard error and exit status.
struct outcome {
    std::string out;
    std::string err;
    int status = 0;
    bool operator==(const outcome&) const = default;
};
outcome outcome_of(const run_result& result);
std::ostream& operator<<(std::ostream& stream, const outcome& value);

// `program` where unprivileged runs may start it: as root a copy in `tree`'s
// bin/ (the build directory may be closed to that user), else `program` itself.
std::string unprivileged_copy(const std::string& program, const std::string& tree_root);

// Shorthand: program, arguments, and nothing else special.
run_result run(const std::string& program, const std::vector<std::string>& args);

// The line /proc shows of process `pid`, split at the end of its name: the
// name, and the fields after it from the state letter on ("S 1 2 3 ...").
// Both empty when the process is gone or was never there.
struct process_stat {
    std::string name;
    std::string fields;
};
process_stat stat_of_process(long pid);

}  // namespace test_support
