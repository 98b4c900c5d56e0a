// Running wipetree in a temporary tree and telling what it left there.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/process.h"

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

// The prompts of the y/n question.
std::string remove_prompt(const std::string& path);
std::string descend_prompt(const std::string& path);

}  // namespace wipetree_test
