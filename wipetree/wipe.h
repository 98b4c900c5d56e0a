// Removing what one command-line name matches.
#pragma once

#include <memory>
#include <string_view>

#include "wipetree/options.h"

// Removes the files and directories that `pattern` matches: a name, or a
// directory part followed by a last component that may hold '*' and '?'. A
// trailing '/' names a directory; a name that exists as typed names that
// entry, else '\\' separates as '/' does.
// Without force each file is offered with "PATH: remove ? (y/n) " and each
// directory with "PATH: recursively descend directory ? (y/n) ", PATH as
// found, the line ended once answered; a directory
// entered is emptied, its subdirectories the last found first, and then
// removed itself. Failed removals and reads are reported in the perror form
// and the walk goes on; a name that matches nothing is passed over in
// silence, one that cannot be looked up is reported.
// False when something the user did not decline could not be removed; a
// directory that stays only because of what stays inside it does not count.
//
// With `pool`, subtrees are removed by its threads at once: the same
// entries are removed and the same failures reported, once each, with the
// same words; a directory's failures still come before its own, but the
// failures of different subtrees may come in another order.
struct removal_pool;
bool wipe_matches(const wipe_settings& settings, std::string_view pattern, removal_pool* pool = nullptr);

// Threads for wipe_matches: with force on several processors, else none.
struct removal_pool_deleter {
    // Waits for the threads to end; every wipe_matches given the pool is done.
    void operator()(removal_pool* pool) const;
};
using removal_pool_ptr = std::unique_ptr<removal_pool, removal_pool_deleter>;
removal_pool_ptr start_removal_pool(const wipe_settings& settings);
