// --help and --version, which every program answers the same way: asked as
// the first argument, the text goes to standard output and nothing else is
// done.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class info_request { none, help, version };

// What args[1] asks for: exactly "--help" or "--version", else none.
info_request info_requested(const std::vector<std::string>& args);

// One option in the --help text: its name (with its value), and what it
// does, lines separated by '\n'.
struct option_help {
    std::string_view name;
    std::string_view description;
};

// The --help text: `usage`, then under `heading` each of `options` and
// --help and --version, then `notes`. The usage comes first unchanged, as a
// wrong command line shows it.
std::string help_with_options(std::string_view usage, std::string_view heading,
                              const std::vector<option_help>& options, std::string_view notes = "");

// "NAME (PACKAGE) VERSION\n" for the program started as `program_name`.
std::string version_text(std::string_view program_name);

// Writes `text` on standard output: status 0, or 1 when it cannot be
// written, after "standard output: REASON" on standard error.
int print_info(std::string_view text);
