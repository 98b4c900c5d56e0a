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

// "NAME (PACKAGE) VERSION\n" for the program started as `program_name`.
std::string version_text(std::string_view program_name);

// Writes `text` on standard output: status 0, or 1 when it cannot be
// written, after "standard output: REASON" on standard error.
int print_info(std::string_view text);
