// Removing what one command-line name matches.
#pragma once

#include <string_view>

#include "wipetree/options.h"

// Removes the files and directories that `pattern` matches: a name, or a
// directory part followed by a last component that may hold '*' and '?'.
// Without force each file is offered with "PATH: remove ? (y/n) " and each
// directory with "PATH: recursively descend directory ? (y/n) "; a directory
// entered is emptied, its subdirectories the last found first, and then
// removed itself. Failed removals are reported in the perror form and the
// walk goes on; a pattern that matches nothing is passed over in silence.
// False when something the user did not decline could not be removed; a
// directory that stays only because of what stays inside it does not count.
bool wipe_matches(const wipe_settings& settings, std::string_view pattern);
