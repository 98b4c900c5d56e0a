// The options that lead a command line, read the same way by every program
// that has them: the words from the first on that begin with '-', up to the
// first that does not. "-" alone does nothing. Letters may be grouped
// ("-qg" is "-q -g"); a letter that takes a value takes the rest of its
// word, or the next word when its word ends with it. A word beginning with
// "--" is one option, never a group of letters.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/helpers.h"

struct option_rules {
    std::string_view letters = {};     // the option letters that stand alone
    std::string_view with_value = {};  // the option letters that take a value
    // Long options, each taking the next word as its value.
    std::span<const std::string_view> long_with_value = {};
    // "--" ends the options: the words after it are names, also those
    // beginning with '-'.
    bool double_dash_ends = false;
};

// Takes one option, in command-line order: its letter ("q") or its word
// ("--dpi"), and its value ("" for a letter that takes none). A problem
// ends the reading.
using option_taker = std::function<problem(std::string_view option, std::string_view value)>;

// Reads the options of args[1...] (args[0] is the program's name); the index
// of the first word after them. A problem for the
// first option that is not one of `rules`: "-x: unknown flag.\n" for a
// letter, the whole word for one beginning with "--" ("--force: unknown
// flag.\n"); "-s: requires just one argument.\n" for an option whose value
// is missing; or what `take` says. Nothing after that word is read.
result<std::size_t> read_option_words(const std::vector<std::string>& args, const option_rules& rules,
                                      const option_taker& take);
