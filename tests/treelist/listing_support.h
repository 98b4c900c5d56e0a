// Running treelist in a temporary tree and spelling out the listing it must write.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_tree.h"

namespace treelist_test {

using names = std::vector<std::string>;

using test_support::outcome;
using test_support::outcome_of;

// Runs treelist in `cwd` with `args`.
test_support::run_result treelist_in(const std::string& cwd, const names& args,
                                     const std::map<std::string, std::string>& env = {});

// Runs treelist in `cwd` with its standard output redirected by the shell into
// `output`, as a user writes the database: treelist > ls-R
test_support::run_result treelist_into(const std::string& cwd, const std::string& output, const names& args = {});

// A run of treelist as a user without the power to read every directory
// (root reads them all): as root, a copy of it inside `tree`, run as the
// unprivileged user.
test_support::run_request unprivileged_request(const test_support::temp_tree& tree);

// The entries of `directory` that a listing writes, in the order the file
// system returns them, read with the standard library: dot-names left out.
names entries_in(const std::string& directory);

// One section of a listing: "\n", the path, ":\n", then a line per entry.
std::string section(const std::string& path, const names& entries);

// `list` backwards: the order in which subdirectories are listed.
names reversed(names list);

// The last of `candidates` to appear in `order`: the one listed first.
std::string listed_first(const names& order, const names& candidates);

}  // namespace treelist_test
