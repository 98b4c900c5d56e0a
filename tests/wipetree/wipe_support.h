// Running wipetree in a temporary tree and telling what it left there.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_tree.h"

namespace wipetree_test {

using names = std::vector<std::string>;

using test_support::outcome;
using test_support::outcome_of;

// Runs wipetree in `cwd` with `args`, the answers `input` on standard input.
test_support::run_result wipetree_in(const std::string& cwd, const names& args, const std::string& input = "",
                                     const std::map<std::string, std::string>& env = {});

// Every entry below `directory`, links not followed, as sorted paths relative
// to it; a directory's path ends in '/'.
names left_in(const std::string& directory);

// The entries of `directory` in the order the file system gives them, which
// is the order of the directory search; "." and ".." left out.
names search_order(const std::string& directory);

// Root ignores permission bits, so the program runs as an unprivileged user
// there, in a tree that user owns: a copy inside the tree, which that user
// may run whatever the build directory allows.
test_support::run_request unprivileged_request(const test_support::temp_tree& tree);
// Gives `root` and everything below it to that user (as root; nothing otherwise).
void give_to_unprivileged_user(const std::string& root);

// The y/n questions, each a line of its own once answered (or once the
// input has ended).
std::string remove_prompt(const std::string& path);
std::string descend_prompt(const std::string& path);
// A question as it stands while the key is awaited: before its line end.
std::string awaiting_key(const std::string& question);

}  // namespace wipetree_test
