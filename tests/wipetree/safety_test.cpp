// Links, read-only trees and deep trees: removed exactly as asked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_tree.h"
#include "tests/wipetree/wipe_support.h"

using test_support::temp_tree;
using namespace wipetree_test;

namespace {

TEST(Safety, ALinkIsRemovedAsALinkAndNeverFollowed) {
    struct link_case {
        const char* what;
        names args;
        const char* input;
        outcome shown;
        names left;  // besides outside/ and its files
    };
    const link_case cases[] = {
        {"inside a tree", {"-f", "tree"}, "", {"", "", 0}, {}},
        {"the argument itself", {"-f", "tree/to_outside"}, "", {"", "", 0},
         {"tree/", "tree/dangling", "tree/loop", "tree/sub/", "tree/sub/to_outside_file"}},
        {"asked about as a file", {"tree/to_outside"}, "y", {"y", remove_prompt("tree/to_outside"), 0},
         {"tree/", "tree/dangling", "tree/loop", "tree/sub/", "tree/sub/to_outside_file"}},
        // The slash names the directory the link leads to: never entered, and said so.
        {"the argument with a trailing slash", {"-f", "tree/to_outside/"}, "",
         {"", "tree/to_outside/: Not a directory\n", 1},
         {"tree/", "tree/dangling", "tree/loop", "tree/sub/", "tree/sub/to_outside_file", "tree/to_outside"}},
    };
    const names outside{"outside/", "outside/deeper/", "outside/deeper/file", "outside/file"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_tree tree;
        tree.write("outside/file", "kept");
        tree.write("outside/deeper/file", "kept");
        tree.make_dir("tree/sub");
        namespace fs = std::filesystem;
        fs::create_directory_symlink(tree.path("outside"), tree.path("tree/to_outside"));
        fs::create_symlink(tree.path("outside/file"), tree.path("tree/sub/to_outside_file"));
        fs::create_symlink(tree.path("missing"), tree.path("tree/dangling"));
        fs::create_symlink("loop", tree.path("tree/loop"));
        EXPECT_EQ(outcome_of(wipetree_in(tree.root, c.args, c.input)), c.shown);
        names left = outside;
        left.insert(left.end(), c.left.begin(), c.left.end());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left_in(tree.root), left);
        EXPECT_EQ(test_support::read_file(tree.path("outside/deeper/file")), "kept");
    }
}

TEST(Safety, ForceRemovesAReadOnlyTreeAsItsOwner) {
    temp_tree tree;
    tree.write("top/file", "x");
    tree.write("top/read_only/file");
    tree.write("top/locked/file");
    tree.write("top/unsearchable/file");
    tree.write("top/a/b/c/file");
    // The program is copied into the tree before the tree changes hands, so that bin/ and the copy
    // go to the same user. Only top is made read-only afterwards.
    test_support::run_request request = unprivileged_request(tree);
    give_to_unprivileged_user(tree.root);
    ASSERT_EQ(std::system(("chmod -R a-w " + tree.path("top")).c_str()), 0);
    // Mode 0 allows neither listing nor searching the directory, while 0400 below lets its names
    // be read but not reached. Both come after the recursive chmod, which has to walk through
    // these directories itself.
    ASSERT_EQ(chmod(tree.path("top/locked").c_str(), 0), 0);
    ASSERT_EQ(chmod(tree.path("top/unsearchable").c_str(), 0400), 0);
    // A read-only file's other name keeps its mode: the file is not made
    // writable on its way out.
    ASSERT_EQ(link(tree.path("top/file").c_str(), tree.path("other_name").c_str()), 0);

    request.args = {"-f", "top"};
    request.cwd = tree.root;
    EXPECT_EQ(outcome_of(test_support::run(request)), (outcome{"", "", 0}));
    EXPECT_EQ(left_in(tree.root), (names{"bin/", "bin/wipetree", "other_name"}));
    struct stat st {};
    ASSERT_EQ(stat(tree.path("other_name").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode. other_name and top/file were one inode, so a
    // write bit added before the removal would still show here.
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// The directory a name is typed in is not part of what is removed: its
// mode stays, and what it denies is reported.
TEST(Safety, TheDirectoryANameIsTypedInKeepsItsMode) {
    temp_tree tree;
    tree.write("kept/file");
    tree.write("kept/sub/file");
    test_support::run_request request = unprivileged_request(tree);
    give_to_unprivileged_user(tree.root);
    // Removing a name needs write permission on the directory that holds it, and 0555 takes that
    // away even from the owner.
    ASSERT_EQ(chmod(tree.path("kept").c_str(), 0555), 0);

    request.args = {"-f", "kept/file", "kept/sub"};
    request.cwd = tree.root;
    EXPECT_EQ(outcome_of(test_support::run(request)),
              (outcome{"", "kept/file: Permission denied\nkept/sub: Permission denied\n", 1}));
    // kept/sub/file is gone although kept/sub stays: sub is itself writable, so it is emptied
    // before its own removal is refused by kept.
    EXPECT_EQ(left_in(tree.root), (names{"bin/", "bin/wipetree", "kept/", "kept/file", "kept/sub/"}));
    struct stat st {};
    ASSERT_EQ(stat(tree.path("kept").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0555u);
}

// Another user's read-only tree stays whole; each failure is reported with
// its own reason, not with that of the mode change tried first.
TEST(Safety, AnotherUsersReadOnlyTreeIsLeftAndEachFailureReported) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a tree of another user";
    temp_tree tree;
    tree.write("theirs/file");
    tree.write("theirs/sub/file");
    test_support::run_request request = unprivileged_request(tree);
    ASSERT_EQ(std::system(("chmod -R a-w " + tree.path("theirs")).c_str()), 0);
    // Only the root directory is handed over. The user can work in it, but theirs and all below it
    // still belong to root, so that user cannot change their modes.
    ASSERT_EQ(lchown(tree.root.c_str(), test_support::unprivileged_id, test_support::unprivileged_id), 0);

    request.args = {"-f", "theirs"};
    request.cwd = tree.root;
    // The reasons differ by parent: theirs/sub is refused because theirs is not writable, whereas
    // theirs lies in a directory the user owns and fails only because it still has entries.
    EXPECT_EQ(outcome_of(test_support::run(request)),
              (outcome{"", "theirs/file: Permission denied\ntheirs/sub/file: Permission denied\n"
                           "theirs/sub: Permission denied\ntheirs: Directory not empty\n", 1}));
    EXPECT_EQ(left_in(tree.root),
              (names{"bin/", "bin/wipetree", "theirs/", "theirs/file", "theirs/sub/", "theirs/sub/file"}));
}

// Run with a small stack and little memory: a walk that recursed once per
// level, or kept a path per level, would not get to the bottom.
TEST(Safety, ATreeDeeperThanThePathLimitIsRemoved) {
    struct deep_case {
        int levels;
        std::string name;
    };
    const deep_case cases[] = {{300, std::string(40, 'n')}, {5000, "d"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.levels);
        // Guards the premise of the test: 300 levels of 41 bytes make 12300 and 5000 levels of 2
        // bytes make 10000, both beyond the 4096 of Linux. The first case has long names, the
        // second many levels.
        ASSERT_GT(c.levels * (c.name.size() + 1), std::size_t{PATH_MAX});
        temp_tree tree;
        ASSERT_TRUE(test_support::make_deep_tree(tree.path("deep"), c.levels, c.name, true));
        test_support::run_request request;
        request.program = "/bin/sh";
        // The argument after the script becomes $0, so the program's path needs no quoting inside
        // the script. exec puts the program in the shell's place, under the same stack limit of
        // 256 KiB.
        request.args = {"-c", "ulimit -s 256 && exec \"$0\" -f deep", WIPETREE};
        request.cwd = tree.root;
        request.address_space_limit = 64ul << 20;
        auto result = test_support::run(request);
        // Noted before the cleanup below, which would otherwise make a failed removal look like a
        // complete one.
        bool gone = !test_support::file_exists(tree.path("deep"));
        if (!gone) std::system(("rm -rf " + tree.path("deep")).c_str());
        EXPECT_EQ(outcome_of(result), (outcome{"", "", 0}));
        EXPECT_TRUE(gone);
    }
}

// Any depth, with as few descriptors as a program may be left: the handles
// kept on the way down are sized from the limit. Each tree is deeper than the
// limit, so a walk that held a descriptor for each level would run out.
TEST(Safety, ADeepTreeIsRemovedWhateverTheDescriptorLimit) {
    struct limit_case {
        int levels;
        const char* limit;
    };
    const limit_case cases[] = {{1100, "1024"}, {40, "20"}, {40, "16"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.levels) + " levels, ulimit -n " + c.limit);
        temp_tree tree;
        ASSERT_TRUE(test_support::make_deep_tree(tree.path("deep"), c.levels, "d", true));
        test_support::run_request request;
        request.program = "/bin/sh";
        request.args = {"-c", std::string("ulimit -n ") + c.limit + " && exec \"$0\" -f deep", WIPETREE};
        request.cwd = tree.root;
        auto result = test_support::run(request);
        bool gone = !test_support::file_exists(tree.path("deep"));
        if (!gone) std::system(("rm -rf " + tree.path("deep")).c_str());
        EXPECT_EQ(outcome_of(result), (outcome{"", "", 0}));
        EXPECT_TRUE(gone);
    }
}

}  // namespace
