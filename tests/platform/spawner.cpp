// spawner [-i] [-p] [-n] PROGRAM ARGS...: runs PROGRAM and prints its result.
// -i ignores Ctrl-C first, -p looks the program up in the current directory and
// along PATH, -n gives the child the null device as standard input.
#include <cstdio>

#include "platform/platform.h"

namespace {

int spawn(std::vector<std::string>& args) {
    std::size_t at = 1;
    auto lookup = platform::command_lookup::none;
    platform::child_streams streams;
    for (; at < args.size() && args[at].size() == 2 && args[at][0] == '-'; ++at) {
        if (args[at] == "-i") platform::ignore_interrupts();
        if (args[at] == "-p") lookup = platform::command_lookup::current_then_path;
        if (args[at] == "-n") streams.input = std::string(platform::null_device);
    }
    std::vector<std::string> child(args.begin() + static_cast<long>(at), args.end());
    int result = platform::spawn_and_wait(child.at(0), child, lookup, streams);
    std::printf("status %d\n", result);
    std::printf("after\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return platform::run_program(argc, argv, {}, spawn); }
