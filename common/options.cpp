/*
 * Reads the options at the front of an argument list by the caller's rules and hands them to the
 * caller's `take` one at a time, in order. The helpers share the index `at` by reference, so that
 * a value found in the next word is stepped over and not read as an option. The first problem
 * stops the reading, but options taken before it have already had their effect.
 */
#include "common/options.h"

#include <algorithm>

namespace {

problem unknown(std::string_view option) { return std::string(option) + ": unknown flag.\n"; }
problem missing_value(std::string_view option) { return std::string(option) + ": requires just one argument.\n"; }

// The value of the option word args[at], the next word; `at` moves onto it.
problem take_next_word(const std::vector<std::string>& args, std::size_t& at, std::string_view option,
                       std::string_view shown, const option_taker& take) {
    if (at + 1 == args.size()) return missing_value(shown);
    return take(option, args[++at]);
}

// The letters of the word args[at], the value of the last one that takes
// one included.
problem take_letters(const std::vector<std::string>& args, std::size_t& at, const option_rules& rules,
                     const option_taker& take) {
    std::string_view word = args[at];
    for (std::size_t letter = 1; letter < word.size(); ++letter) {
        std::string_view option = word.substr(letter, 1);
        std::string shown{'-', option[0]};
        if (rules.with_value.find(option[0]) != std::string_view::npos) {
            // A letter with a value uses up the rest of the word: if 'o' takes one and 'v' does
            // not, "-vofile" gives 'v', then 'o' with "file". With nothing left, as in "-vo", the
            // next word is the value.
            std::string_view rest = word.substr(letter + 1);
            return rest.empty() ? take_next_word(args, at, option, shown, take) : take(option, rest);
        }
        if (rules.letters.find(option[0]) == std::string_view::npos) return unknown(shown);
        if (problem failed = take(option, "")) return failed;
    }
    return std::nullopt;
}

}  // namespace

result<std::size_t> read_option_words(const std::vector<std::string>& args, const option_rules& rules,
                                      const option_taker& take) {
    std::size_t at = 1;
    for (; at < args.size() && args[at].starts_with('-'); ++at) {
        std::string_view word = args[at];
        // Where the rules do not let "--" end the options, it is looked up below like a long
        // option.
        if (word == "--" && rules.double_dash_ends) return at + 1;
        problem failed;
        if (!word.starts_with("--")) {
            failed = take_letters(args, at, rules, take);
        } else if (std::find(rules.long_with_value.begin(), rules.long_with_value.end(), word) !=
                   rules.long_with_value.end()) {
            failed = take_next_word(args, at, word, word, take);
        } else {
            failed = unknown(word);
        }
        if (failed) return failed;
    }
    return at;
}
