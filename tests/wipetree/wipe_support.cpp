/*
 * Runs the wipetree program for the tests and turns what it leaves behind into values they can
 * compare. A test either runs the program directly, or takes a request for a copy, hands the tree
 * to the unprivileged user, and then runs the request itself.
 */
#include "tests/wipetree/wipe_support.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace wipetree_test {

test_support::run_result wipetree_in(const std::string& cwd, const names& args, const std::string& input,
                                     const std::map<std::string, std::string>& env) {
    test_support::run_request request;
    request.program = WIPETREE;
    request.args = args;
    request.cwd = cwd;
    request.input = input;
    request.set_env = env;
    return test_support::run(request);
}

names left_in(const std::string& directory) {
    names left;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        std::string path = entry.path().lexically_relative(directory).string();
        // The entry's own status is asked, so a link to a directory gets no '/'.
        if (fs::is_directory(entry.symlink_status())) path += '/';
        left.push_back(path);
    }
    std::sort(left.begin(), left.end());
    return left;
}

names search_order(const std::string& directory) {
    // Read apart from the program's own directory search, so that a search
    // that drops or misnames an entry shows.
    names found;
    for (const auto& entry : fs::directory_iterator(directory)) found.push_back(entry.path().filename().string());
    return found;
}

// Call this before give_to_unprivileged_user, so that bin/ and the copy change owner too; both
// then show in left_in.
test_support::run_request unprivileged_request(const test_support::temp_tree& tree) {
    std::string copy = tree.path("bin/wipetree");
    fs::create_directories(tree.path("bin"));
    fs::copy_file(WIPETREE, copy);
    test_support::run_request request;
    request.program = copy;
    request.unprivileged = true;
    return request;
}

void give_to_unprivileged_user(const std::string& root) {
    if (geteuid() != 0) return;
    constexpr unsigned id = test_support::unprivileged_id;
    // A failed assertion returns from this function only, and the caller goes on. lchown changes a
    // link itself, not its target.
    ASSERT_EQ(lchown(root.c_str(), id, id), 0);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        ASSERT_EQ(lchown(entry.path().c_str(), id, id), 0) << entry.path();
    }
}

std::string remove_prompt(const std::string& path) { return path + ": remove ? (y/n) \n"; }

std::string descend_prompt(const std::string& path) { return path + ": recursively descend directory ? (y/n) \n"; }

// Drops only the line end: "a: remove ? (y/n) \n" keeps its last space.
std::string awaiting_key(const std::string& question) { return question.substr(0, question.size() - 1); }

}  // namespace wipetree_test
