// The settings of one wipetree run, read from its command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct wipe_settings {
    bool force = false;  // -f: nothing is asked
    // The pattern that matches every entry of a directory: "*", or "*.*"
    // without long file names.
    std::string_view all_entries;
};

// Reads the option words that lead args[1..]: every letter after the "-" is
// f (force on) or i (force off), the last one winning; "-" alone does nothing,
// and "--" ends them, so that the words after it are names.
// Returns the index of the first name, or -1 after writing the message for any
// other letter. Nothing has been removed by then.
int read_options(const std::vector<std::string>& args, bool& force);
