// The command line: the invocation name, options, sizes, the usage text and
// the stack floor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fmtbaker/job.h"

// A byte count: decimal digits, then nothing, K/k or M/m; nullopt for
// anything else, for an empty text and for a count that does not fit 32 bits.
std::optional<std::uint32_t> parse_size(std::string_view text);

// The usage text for the program `program_name` working with `engine`.
std::string usage_text(const std::string& program_name, const engine_info& engine);
// The --help text: the usage text, then every option with what it does.
std::string help_text(const std::string& program_name, const engine_info& engine);

// The engine row and program name that the invocation name args[0] selects.
void choose_engine(build_job& job, const std::string& program_path);
// Reads the options into the job; the index of the first argument after them.
result<std::size_t> read_options(const std::vector<std::string>& args, build_job& job);
// The usage text when `count` arguments are not what the mode needs.
problem check_argument_count(const build_job& job, std::size_t count);
// Raises a stack size below the floor to it; the warning, or "".
std::string apply_stack_floor(build_job& job);
// The base name and the inputs, from args[first] on.
void take_arguments(build_job& job, const std::vector<std::string>& args, std::size_t first);
