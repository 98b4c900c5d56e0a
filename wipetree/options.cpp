#include "wipetree/options.h"

#include "common/options.h"

problem read_options(const std::vector<std::string>& args, bool& force, std::size_t& first) {
    return read_option_words(
        args, {.letters = "fi", .double_dash_ends = true},
        [&](std::string_view letter, std::string_view) {
            force = letter == "f";
            return problem();
        },
        first);
}
