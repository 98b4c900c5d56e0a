// The settings of one wipetree run, read from its command line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/helpers.h"

struct wipe_settings {
    bool force = false;  // -f: nothing is asked
    // The pattern that matches every entry of a directory: "*", or "*.*"
    // without long file names.
    std::string_view all_entries;
};

// What the option words that lead a command line ask for.
struct wipe_options {
    bool force = false;
    std::size_t first_name = 0;  // the index of the first name
};

// Reads the option words that lead args[1..]: every letter after the "-" is
// f (force on) or i (force off), the last one winning; "-" alone does nothing,
// and "--" ends them, so that the words after it are names. Any other
// letter, or a word beginning with "--" other than "--" itself, is a
// problem, found before anything is removed.
result<wipe_options> read_options(const std::vector<std::string>& args);
