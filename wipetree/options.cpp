#include "wipetree/options.h"

#include <cstdio>

int read_options(const std::vector<std::string>& args, bool& force) {
    std::size_t at = 1;
    for (; at < args.size() && args[at].starts_with('-'); ++at) {
        if (args[at] == "--") return static_cast<int>(at + 1);
        for (char letter : std::string_view(args[at]).substr(1)) {
            if (letter == 'f') {
                force = true;
            } else if (letter == 'i') {
                force = false;
            } else {
                std::fprintf(stderr, "-%c: unknown flag.\n", letter);
                return -1;
            }
        }
    }
    return static_cast<int>(at);
}
