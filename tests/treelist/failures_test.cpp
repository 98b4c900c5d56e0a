// Failed searches and failed writes: reported, counted, and the rest still listed.
#include <gtest/gtest.h>

#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_tree.h"
#include "tests/treelist/listing_support.h"

using test_support::temp_tree;
using namespace treelist_test;

namespace {

// One run of treelist: its arguments and the exact text expected on standard output and standard
// error. The status is not a field because each case must end with 1.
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
    // Directory arguments are listed last first, so {"a", "missing/."} shows the section of
    // "missing/." before that of "a". The cases also differ in where the failure shows: a missing
    // name or an unmatched pattern leaves no section, while "missing/.", "c:" and "a/in_a/." get a
    // header with nothing below it and an error naming the search, with "*" at its end.
    const failure_case cases[] = {
        {"a missing name", {"missing", "a"}, "\na:\nin_a\n", "missing: No such file or directory\n"},
        {"a missing directory with a trailing separator", {"missing/", "b"}, "\nb:\nin_b\n",
         "missing/: No such file or directory\n"},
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

TEST(Failures, AnUnreadableDirectoryCostsItsOwnEntriesOnly) {
    temp_tree tree;
    tree.make_dir("top1/p/locked");
    tree.make_dir("top1/q/locked");
    tree.write("top2/in_top2");
    const test_support::run_request unprivileged = unprivileged_request(tree);
    // The program may run as another user, who has to pass through the root to reach anything in
    // the tree.
    ASSERT_EQ(chmod(tree.root.c_str(), 0755), 0);
    // Mode 0 refuses reading to an ordinary user. Root would ignore it, hence the unprivileged
    // request.
    ASSERT_EQ(chmod(tree.path("top1/p/locked").c_str(), 0), 0);
    ASSERT_EQ(chmod(tree.path("top1/q/locked").c_str(), 0), 0);

    // Whether p or q comes first is up to the file system, so the expected text is built from the
    // order found on disk.
    const names top1 = entries_in(tree.path("top1"));
    struct unreadable_case {
        const char* what;
        std::string cwd;
        names args;
        std::string top1_path;  // as the listing shows it
        std::string after;      // what is listed after top1's tree
    };
    // Without arguments the current directory is listed under its full path, which is why the
    // second case expects tree.path("top1") in its headers.
    const unreadable_case cases[] = {
        {"the next argument is still listed", tree.root, {"top2", "top1"}, "top1", section("top2", {"in_top2"})},
        {"the current directory", tree.path("top1"), {}, tree.path("top1"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::run_request request = unprivileged;
        request.args = c.args;
        request.cwd = c.cwd;
        auto result = test_support::run(request);
        std::string expected = section(c.top1_path, top1);
        std::string err;
        // Subdirectories are walked last found first, each with its whole tree before the next. If
        // top1 reads as p, q, the sections run q, q/locked, p, p/locked, and the two error lines
        // follow the same order.
        for (const auto& dir : reversed(top1)) {
            const std::string path = c.top1_path + "/" + dir;
            expected += section(path, {"locked"}) + section(path + "/locked", {});
            err += path + "/locked/*: Permission denied\n";
        }
        EXPECT_EQ(outcome_of(result), (outcome{expected + c.after, err, 1}));
    }
}

// A directory whose reading fails part-way: what was read is listed, the
// failure is reported and counted, the rest of the tree is still listed.
TEST(Failures, AReadFailingPartWayIsReportedAndCounted) {
    // "broken" holds a file and a subdirectory, both expected in its section, and "below" is
    // expected to be entered although reading its parent failed. "sound" shows that a sibling is
    // unaffected, whichever of the two is walked first.
    temp_tree tree;
    tree.write("top/broken/file");
    tree.write("top/broken/below/deeper");
    tree.write("top/sound/file");
    const names top = entries_in(tree.path("top"));
    const names broken = entries_in(tree.path("top/broken"));
    std::string expected = section("top", top);
    for (const auto& dir : reversed(top)) {
        if (dir == "sound") expected += section("top/sound", {"file"});
        if (dir == "broken") expected += section("top/broken", broken) + section("top/broken/below", {"deeper"});
    }
    auto result = treelist_in(tree.root, {"top"}, {{"LD_PRELOAD", FAILING_CALLS}, {"FAIL_READ_DIR", "broken"}});
    EXPECT_EQ(outcome_of(result), (outcome{expected, "top/broken/*: Input/output error\n", 1}));
}

// Removes `name` in `dir` and all below it, however deep, through handles.
void remove_deep(int dir, const char* name) {
    // Each step names one entry relative to an open handle, so no path grows too long. O_NOFOLLOW
    // keeps a symbolic link from leading the removal out of the tree.
    int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd >= 0) {
        std::vector<std::string> entries;
        // closedir closes the descriptor its stream was given, so the stream gets a duplicate and
        // fd stays usable for the removals. The names are gathered first, because removing entries
        // during readdir could disturb the reading, and the stream is closed before any descent.
        DIR* stream = fdopendir(dup(fd));
        while (struct dirent* entry = readdir(stream)) {
            std::string entry_name = entry->d_name;
            if (entry_name != "." && entry_name != "..") entries.push_back(entry_name);
        }
        closedir(stream);
        for (const auto& entry : entries) {
            // Without AT_REMOVEDIR unlinkat refuses directories; that failure is what sends the
            // function one level down.
            if (unlinkat(fd, entry.c_str(), 0) != 0) remove_deep(fd, entry.c_str());
        }
        close(fd);
    }
    // The directory can go only now that its entries are gone.
    unlinkat(dir, name, AT_REMOVEDIR);
}

// 45 nested names of 100 characters: deeper than a path can reach.
TEST(Failures, ATreeDeeperThanThePathLimitIsListedWhole) {
    temp_tree tree;
    for (int k = 0; k < 30; ++k) tree.write("top/s" + std::to_string(k) + "/in");
    const std::string long_name(100, 'n');
    int fd = open(tree.path("top").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::string expected_deep;
    std::string path = tree.path("top");
    for (int level = 0; level < 45; ++level) {
        // The chain is made one level at a time from the handle above, since mkdir with the full
        // path would fail near the bottom.
        ASSERT_EQ(mkdirat(fd, long_name.c_str(), 0755), 0);
        int next = openat(fd, long_name.c_str(), O_RDONLY | O_DIRECTORY);
        if (level > 0) close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
        path += "/" + long_name;
        // Levels 0 to 43 each hold just the next directory; level 44 holds the file "bottom",
        // created after the loop.
        expected_deep += section(path, level < 44 ? names{long_name} : names{"bottom"});
    }
    ASSERT_EQ(close(openat(fd, "bottom", O_WRONLY | O_CREAT, 0644)), 0);
    close(fd);
    // Confirms the premise: the levels alone add 45 * 101 = 4545 bytes, against a PATH_MAX of 4096
    // on Linux.
    ASSERT_GT(path.size(), std::size_t{PATH_MAX});

    const names top = entries_in(tree.path("top"));
    std::string expected = section(tree.path("top"), top);
    // The chain's sections stay together at the place where its first directory comes up among the
    // thirty small siblings.
    for (const auto& dir : reversed(top)) {
        expected += dir == long_name ? expected_deep : section(tree.path("top/" + dir), {"in"});
    }
    auto result = treelist_in(tree.root, {tree.path("top")});
    EXPECT_EQ(outcome_of(result), (outcome{expected, "", 0}));

    int top_fd = open(tree.path("top").c_str(), O_RDONLY | O_DIRECTORY);
    remove_deep(top_fd, long_name.c_str());
    close(top_fd);
}

// Each write to /dev/full fails with ENOSPC, so even this listing of a few lines must end in an
// error.
TEST(Failures, AFullDeviceIsReportedWithStatusOne) {
    temp_tree tree;
    tree.write("texmf/tex/plain.tex");
    auto result = treelist_into(tree.path("texmf"), "/dev/full");
    EXPECT_EQ(outcome_of(result), (outcome{"", "standard output: No space left on device\n", 1}));
}

// A listing larger than the output buffer fails while it is written; the run
// then ends without searching the directories still pending.
TEST(Failures, AFailedWriteEndsTheRunBeforeLaterTreesAreSearched) {
    temp_tree tree;
    // A name has at most 244 characters, within the usual limit of 255, and 6000 of them make a
    // listing of over 1.4 million bytes.
    const std::string long_name(240, 'n');
    for (int i = 0; i < 6000; ++i) tree.write("big/" + long_name + std::to_string(i));
    // "big" is the last argument and so is listed first, leaving "missing/." pending when the
    // write fails. Had the run gone on to search it, its "No such file or directory" line would
    // appear on standard error too.
    auto result = treelist_into(tree.root, "/dev/full", {"missing/.", "big"});
    EXPECT_EQ(outcome_of(result), (outcome{"", "standard output: No space left on device\n", 1}));
}

}  // namespace
