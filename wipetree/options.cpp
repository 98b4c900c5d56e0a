/*
 * Reduces the leading option words to a force flag and the index where names start, passing on any
 * problem read_option_words finds.
 */
#include "wipetree/options.h"

#include "common/options.h"

result<wipe_options> read_options(const std::vector<std::string>& args) {
    wipe_options options;
    result<std::size_t> first = read_option_words(args, {.letters = "fi", .double_dash_ends = true},
                                                  [&](std::string_view letter, std::string_view) {
                                                      // Each letter overwrites the one before: "-fi"
                                                      // leaves force false, "-if" true.
                                                      options.force = letter == "f";
                                                      return problem();
                                                  });
    if (!first.ok()) return first.failure();
    options.first_name = first.value();
    return options;
}
