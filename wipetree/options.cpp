#include "wipetree/options.h"

problem read_options(const std::vector<std::string>& args, bool& force, std::size_t& first) {
    std::size_t at = 1;
    for (; at < args.size() && args[at].starts_with('-'); ++at) {
        if (args[at] == "--") {
            first = at + 1;
            return std::nullopt;
        }
        for (char letter : std::string_view(args[at]).substr(1)) {
            if (letter == 'f') {
                force = true;
            } else if (letter == 'i') {
                force = false;
            } else {
                return std::string{'-', letter} + ": unknown flag.\n";
            }
        }
    }
    first = at;
    return std::nullopt;
}
