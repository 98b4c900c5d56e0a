// Runs a built program the way a user would: argv, environment, current
// directory and standard input chosen by the test; exit status, standard
// output and standard error captured.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace test_support {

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
};

struct run_result {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

run_result run(const run_request& request);

// What a run showed, compared as one: standard output, standard error and exit status.
struct outcome {
    std::string out;
    std::string err;
    int status = 0;
    bool operator==(const outcome&) const = default;
};
outcome outcome_of(const run_result& result);
std::ostream& operator<<(std::ostream& stream, const outcome& value);

// Shorthand: program, arguments, and nothing else special.
run_result run(const std::string& program, const std::vector<std::string>& args);

}  // namespace test_support
