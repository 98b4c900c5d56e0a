// What the POSIX process calls start: the file, its argv, and the stack a
// launcher asks for. Internal to the POSIX implementation.
#pragma once

#include <cstdint>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace platform::posix {

struct launch {
    std::string file;                 // the path to execute
    std::vector<std::string> args;    // its argv
    std::uint32_t minimum_stack = 0;  // 0: the stack limit stays as it is
    bool loop = false;                // launchers led back to one passed
};

// When `what.file` is a launcher, turns it into the image the launcher runs,
// with the launcher's argv[0] and minimum stack. -1 (errno ELOOP) when
// launchers lead to launchers in a loop (`loop` set) or too deep; `file` is
// then empty.
int resolve_launchers(launch& what);

// Raises the soft stack limit to at least `bytes`, within the hard limit;
// true when it changed, with the old limit in `saved`.
bool raise_stack_limit(std::uint32_t bytes, struct rlimit& saved);

}  // namespace platform::posix
