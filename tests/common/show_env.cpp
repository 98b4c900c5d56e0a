// Prints the variables named on its command line as the start-up's
// environment files left them: NAME=VALUE, or NAME alone when it is unset;
// for the argument "long-file-names", the platform's answer.
// Built with the TeX tools' loader, or with DJGPP_ONLY the other programs'.
#include <cstdio>

#include "common/env_files.h"
#include "common/helpers.h"
#include "platform/platform.h"

namespace {

int show(std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "long-file-names") {
            std::printf("long-file-names=%s\n", platform::long_file_names() ? "yes" : "no");
            continue;
        }
        std::optional<std::string> value = platform::get_env(args[i]);
        std::string line = value ? args[i] + "=" + *value : args[i];
        std::printf("%s\n", line.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    platform::startup_settings settings;
    settings.flags = platform::no_response_files;
    settings.wildcard_hook = keep_as_typed;
#ifdef DJGPP_ONLY
    settings.env_loader = apply_djgpp_file;
#else
    settings.env_loader = apply_env_files;
#endif
    return platform::run_program(argc, argv, settings, show);
}
