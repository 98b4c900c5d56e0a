/*
 * Runs treelist as a child process and builds, from the directories on disk, the text a test
 * expects from it. Two helpers fill a request and run it at once; unprivileged_request only fills
 * one, so its caller sets arguments and directory first. entries_in supplies names in file system
 * order, section renders them, and reversed and listed_first give the order of sections.
 */
#include "tests/treelist/listing_support.h"

#include <algorithm>
#include <filesystem>
#include <unistd.h>

namespace treelist_test {

test_support::run_result treelist_in(const std::string& cwd, const names& args,
                                     const std::map<std::string, std::string>& env) {
    test_support::run_request request;
    request.program = TREELIST;
    request.args = args;
    request.cwd = cwd;
    request.set_env = env;
    return test_support::run(request);
}

test_support::run_result treelist_into(const std::string& cwd, const std::string& output, const names& args) {
    test_support::run_request request;
    request.program = "/bin/sh";
    // The operand after the script becomes $0, so the shell runs TREELIST, and the args appended
    // next arrive as "$@", one word each.
    request.args = {"-c", "exec \"$0\" \"$@\" > " + output, TREELIST};
    request.args.insert(request.args.end(), args.begin(), args.end());
    request.cwd = cwd;
    return test_support::run(request);
}

test_support::run_request unprivileged_request(const test_support::temp_tree& tree) {
    test_support::run_request request;
    request.program = test_support::unprivileged_copy(TREELIST, tree.root);
    request.unprivileged = true;
    return request;
}

names entries_in(const std::string& directory) {
    names found;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::string name = entry.path().filename().string();
        if (!name.starts_with('.')) found.push_back(name);
    }
    return found;
}

std::string section(const std::string& path, const names& entries) {
    std::string text = "\n" + path + ":\n";
    for (const auto& entry : entries) text += entry + "\n";
    return text;
}

names reversed(names list) {
    std::reverse(list.begin(), list.end());
    return list;
}

std::string listed_first(const names& order, const names& candidates) {
    // Searches from the back: with order {one.tex, x.tex, two.tex} and both directories as
    // candidates it returns two.tex. No match gives an empty string.
    for (const auto& name : reversed(order)) {
        if (std::find(candidates.begin(), candidates.end(), name) != candidates.end()) return name;
    }
    return {};
}

}  // namespace treelist_test
