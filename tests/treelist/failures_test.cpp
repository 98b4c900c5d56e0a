// Failed searches and failed writes: reported, counted, and the rest still listed.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_tree.h"
#include "tests/treelist/listing_support.h"

using test_support::temp_tree;
using namespace treelist_test;

namespace {

struct failure_case {
    const char* what;
    names args;
    const char* out;
    const char* err;
};

TEST(Failures, AFailedArgumentIsReportedAndTheOthersAreStillListed) {
    temp_tree tree;
    tree.write("a/in_a");
    tree.write("b/in_b");
    const failure_case cases[] = {
        {"a missing name", {"missing", "a"}, "\na:\nin_a\n", "missing: No such file or directory\n"},
        {"a trailing separator", {"a/", "b"}, "\nb:\nin_b\n", "a/: No such file or directory\n"},
        {"a pattern matching nothing", {"*.none", "b"}, "\nb:\nin_b\n", "*.none: No such file or directory\n"},
        {"a missing directory named by its last component \".\"", {"a", "missing/."},
         "\nmissing/.:\n\na:\nin_a\n", "missing/./*: No such file or directory\n"},
        {"a drive form, plain text here", {"a", "c:"}, "\nc::\n\na:\nin_a\n", "c:*: No such file or directory\n"},
        {"a file named as a directory", {"b", "a/in_a/."}, "\na/in_a/.:\n\nb:\nin_b\n",
         "a/in_a/./*: Not a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = treelist_in(tree.root, c.args);
        EXPECT_EQ(outcome_of(result), (outcome{c.out, c.err, 1}));
    }
}

// Root reads every directory, so the program runs as an unprivileged user there.
std::vector<std::string> unprivileged_command(const temp_tree& tree) {
    if (geteuid() != 0) return {TREELIST};
    if (access("/usr/bin/setpriv", X_OK) != 0) return {};
    // A copy inside the tree, where that user may run it whatever the build directory allows.
    std::string copy = tree.path("bin/treelist");
    std::filesystem::create_directories(tree.path("bin"));
    std::filesystem::copy_file(TREELIST, copy);
    return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", copy};
}

TEST(Failures, AnUnreadableDirectoryEndsItsTopLevelTreeOnly) {
    temp_tree tree;
    tree.make_dir("top1/p/locked");
    tree.make_dir("top1/q/locked");
    tree.write("top2/in_top2");
    std::vector<std::string> command = unprivileged_command(tree);
    if (command.empty()) GTEST_SKIP() << "running as root without setpriv: every directory is readable";
    ASSERT_EQ(chmod(tree.root.c_str(), 0755), 0);
    ASSERT_EQ(chmod(tree.path("top1/p/locked").c_str(), 0), 0);
    ASSERT_EQ(chmod(tree.path("top1/q/locked").c_str(), 0), 0);

    // The subdirectory listed first fails inside, so its sibling is never listed.
    const names top1 = entries_in(tree.path("top1"));
    const std::string first = listed_first(top1, {"p", "q"});
    struct unreadable_case {
        const char* what;
        std::string cwd;
        names args;
        std::string top1_path;  // as the listing shows it
        std::string after;      // what is listed after top1's tree
    };
    const unreadable_case cases[] = {
        {"the next argument is still listed", tree.root, {"top2", "top1"}, "top1", section("top2", {"in_top2"})},
        {"the current directory", tree.path("top1"), {}, tree.path("top1"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string failing = c.top1_path + "/" + first;
        test_support::run_request request;
        request.program = command.front();
        request.args.assign(command.begin() + 1, command.end());
        request.args.insert(request.args.end(), c.args.begin(), c.args.end());
        request.cwd = c.cwd;
        auto result = test_support::run(request);
        std::string expected = section(c.top1_path, top1) + section(failing, {"locked"}) +
                               section(failing + "/locked", {}) + c.after;
        EXPECT_EQ(outcome_of(result), (outcome{expected, failing + "/locked/*: Permission denied\n", 1}));
    }
}

TEST(Failures, AFullDeviceGivesStatusOne) {
    temp_tree tree;
    tree.write("texmf/tex/plain.tex");
    auto result = treelist_into(tree.path("texmf"), "/dev/full");
    EXPECT_EQ(outcome_of(result), (outcome{"", "", 1}));
}

// A listing larger than the output buffer fails while it is written; the run
// then ends without searching the directories still pending.
TEST(Failures, AFailedWriteEndsTheRunBeforeLaterTreesAreSearched) {
    temp_tree tree;
    const std::string long_name(240, 'n');
    for (int i = 0; i < 6000; ++i) tree.write("big/" + long_name + std::to_string(i));
    auto result = treelist_into(tree.root, "/dev/full", {"missing/.", "big"});
    EXPECT_EQ(outcome_of(result), (outcome{"", "", 1}));
}

}  // namespace
