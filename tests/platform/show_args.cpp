// Prints the arguments it receives, one per line, after the start-up has
// handled them: as typed (no response files, own hook) or with the defaults.
#include <cstdio>

#include "common/helpers.h"
#include "platform/platform.h"

namespace {

int show(std::vector<std::string>& args) {
    for (const std::string& arg : args) std::printf("%s\n", arg.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    platform::startup_settings settings;
#ifdef ARGS_AS_TYPED
    settings.flags = platform::no_response_files;
    settings.wildcard_hook = keep_as_typed;
#endif
    return platform::run_program(argc, argv, settings, show);
}
