// Reading ahead on several threads changes nothing in what treelist writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_tree.h"
#include "tests/treelist/listing_support.h"

using test_support::temp_tree;
using namespace treelist_test;

namespace {

std::string numbered(const char* stem, std::size_t number) {
    std::string name = stem;
    name += std::to_string(number);
    return name;
}

// A tree of random shape below tree/top: directories of random depth and
// fan-out, files, dot-names, names in capitals, names with a line end (left
// out and reported where the listing meets them), links to directories (loops
// among them), to files and to nowhere, and a few directories nobody but root
// may read. The same seed gives the same tree.
void grow_random_tree(const temp_tree& tree, unsigned seed) {
    std::mt19937 pick(seed);
    auto below = [&](std::size_t count) { return static_cast<std::size_t>(pick() % count); };
    std::vector<std::string> dirs{"top"};
    for (std::size_t k = 0; k < 40; ++k) {
        const std::string parent = dirs[below(dirs.size())];
        if (std::count(parent.begin(), parent.end(), '/') >= 5) continue;
        const char* stems[] = {"d", "D", ".dot", "line\nend"};
        dirs.push_back(parent + "/" + numbered(stems[below(4)], k));
        tree.make_dir(dirs.back());
    }
    for (std::size_t k = 0; k < 60; ++k) {
        const char* stems[] = {"f", "F", ".hidden", "line\rend"};
        tree.write(dirs[below(dirs.size())] + "/" + numbered(stems[below(4)], k) + ".tex");
    }
    for (std::size_t k = 0; k < 14; ++k) {
        const std::string at = tree.path(dirs[below(dirs.size())] + "/" + numbered("link", k));
        std::string target;
        switch (below(4)) {
            case 0: target = tree.path(dirs[below(dirs.size())]); break;  // may be a loop
            case 1: target = tree.path(dirs[below(dirs.size())]) + "/.."; break;
            case 2: target = numbered("nowhere", k); break;
            default: target = tree.path("top"); break;
        }
        ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0);
    }
    for (std::size_t k = 0; k < 3 && dirs.size() > 1; ++k) {
        ASSERT_EQ(chmod(tree.path(dirs[1 + below(dirs.size() - 1)]).c_str(), 0), 0);
    }
}

outcome run_treelist(const test_support::run_request& unprivileged, const std::string& cwd, const names& args,
                     const std::map<std::string, std::string>& env) {
    test_support::run_request request = unprivileged;
    request.args = args;
    request.cwd = cwd;
    request.set_env = env;
    return outcome_of(test_support::run(request));
}

TEST(ReadAhead, RandomTreesListAsWithASingleThread) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        temp_tree tree;
        const test_support::run_request command = unprivileged_request(tree);
        ASSERT_EQ(chmod(tree.root.c_str(), 0755), 0);
        grow_random_tree(tree, seed);
        for (const char* lfn : {"y", "n"}) {
            const names args = seed % 2 == 0 ? names{"top"} : names{"top", "top/d*", "top/*.tex"};
            const outcome alone = run_treelist(command, tree.root, args, {{"TREELIST_THREADS", "0"}, {"LFN", lfn}});
            ASSERT_NE(alone.out, "");
            EXPECT_EQ(run_treelist(command, tree.root, args, {{"TREELIST_THREADS", "8"}, {"LFN", lfn}}), alone);
            // Without arguments, and several at once.
            const outcome here = run_treelist(command, tree.path("top"), {}, {{"TREELIST_THREADS", "0"}, {"LFN", lfn}});
            std::vector<std::future<outcome>> runs;
            for (int k = 0; k < 4; ++k) {
                runs.push_back(std::async(std::launch::async, [&] {
                    return run_treelist(command, tree.path("top"), {}, {{"TREELIST_THREADS", "8"}, {"LFN", lfn}});
                }));
            }
            for (auto& run : runs) EXPECT_EQ(run.get(), here);
        }
    }
}

// Where the system gives fewer threads than treelist asks for, or none (a
// limit on the user's processes), the walk reads on with those it has.
TEST(ReadAhead, WorkersThatCannotStartLeaveTheListingAsWithASingleThread) {
    temp_tree tree;
    for (int k = 0; k < 30; ++k) tree.write("top/" + numbered("d", k) + "/" + numbered("e", k) + "/f");
    ASSERT_EQ(chmod(tree.root.c_str(), 0755), 0);
    test_support::run_request request = unprivileged_request(tree);
    const std::string treelist = request.program;
    request.program = "/bin/bash";  // dash has no limit on processes
    request.cwd = tree.root;
    request.set_env["TREELIST_THREADS"] = "0";
    request.args = {"-c", "exec \"$0\" top", treelist};
    const outcome alone = outcome_of(test_support::run(request));
    ASSERT_EQ(alone.status, 0) << alone;
    for (const char* limit : {"1", "4", "8"}) {
        for (const char* threads : {"16", ""}) {
            SCOPED_TRACE(std::string("ulimit -u ") + limit + ", threads " + threads);
            request.set_env["TREELIST_THREADS"] = threads;
            if (*threads == '\0') request.set_env.erase("TREELIST_THREADS");
            request.args = {"-c", std::string("ulimit -u ") + limit + " && exec \"$0\" top", treelist};
            EXPECT_EQ(outcome_of(test_support::run(request)), alone);
        }
    }
}

// Workers whose first open of a directory is slow and then finds no
// descriptor left, while the walk waits for that directory: the walk reads it
// itself, and every descriptor the read-ahead counted is given back by the
// end, or the run ends with the reader's message.
TEST(ReadAhead, SlowOpensThatFindNoDescriptorListAsWithASingleThread) {
    temp_tree tree;
    for (int k = 0; k < 30; ++k) {
        tree.write("top/" + numbered("slow", k) + "/inner/file");
        tree.write("top/" + numbered("quick", k) + "/" + numbered("slow", k) + "/file");
    }
    const outcome alone = outcome_of(treelist_in(tree.root, {"top"}, {{"TREELIST_THREADS", "0"}}));
    ASSERT_EQ(alone.status, 0) << alone;
    for (const char* threads : {"16", "2", "0"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        EXPECT_EQ(outcome_of(treelist_in(tree.root, {"top"},
                                         {{"TREELIST_THREADS", threads},
                                          {"LD_PRELOAD", FAILING_CALLS},
                                          {"FAIL_FIRST_OPEN_SLOWLY", "slow"}})),
                  alone);
    }
}

// Directories removed or replaced by a file after their parent was read and
// before the walk gets to them: each is listed as the read-ahead read it, or
// reported as when it cannot be read (as it is without read-ahead); nothing
// else changes.
TEST(ReadAhead, ADirectoryChangedBeforeTheWalkArrivesIsListedAsReadOrReported) {
    for (const char* threads : {"8", "0"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        temp_tree tree;
        for (int k = 0; k < 10; ++k) tree.write("top/" + numbered("d", k) + "/in");
        const names top = entries_in(tree.path("top"));
        // The walk enters the last found first. That one holds more than the
        // output's block, so the walk waits on its first write in the middle
        // of it, with top read and the others not yet entered; the two it
        // enters last are changed then.
        const std::string entered_first = top.back();
        const std::string removed = top[0];
        const std::string replaced = top[1];
        const std::string long_name(220, 'n');
        for (int k = 0; k < 5000; ++k) tree.write("top/" + entered_first + "/" + long_name + std::to_string(k));
        const names big = entries_in(tree.path("top/" + entered_first));

        // Its output unread, treelist waits at its first large write while
        // its workers read on.
        test_support::run_request request;
        request.program = TREELIST;
        request.args = {"top"};
        request.cwd = tree.root;
        request.clear_env = true;
        request.set_env = {{"TREELIST_THREADS", threads}};
        request.once_output_is_held = [&] {
            std::filesystem::remove_all(tree.path("top/" + removed));
            std::filesystem::remove_all(tree.path("top/" + replaced));
            tree.write("top/" + replaced);  // a file now
        };
        const outcome result = outcome_of(test_support::run(request));

        std::string expected = section("top", top);
        std::string expected_err;
        for (const auto& name : reversed(top)) {
            const std::string path = "top/" + name;
            const std::string as_read = section(path, name == entered_first ? big : names{"in"});
            bool changed = name == removed || name == replaced;
            if (!changed || (threads != std::string("0") && result.out.find(as_read) != std::string::npos)) {
                expected += as_read;
                continue;
            }
            expected += section(path, {});
            expected_err += path + (name == removed ? "/*: No such file or directory\n" : "/*: Not a directory\n");
        }
        EXPECT_EQ(result, (outcome{expected, expected_err, expected_err.empty() ? 0 : 1}));
    }
}

// A failed write ends the run while the workers are still reading: the
// program says so and ends at once with status 1, and does not crash or hang
// on its way out.
TEST(ReadAhead, AFailedWriteStopsTheWorkers) {
    temp_tree tree;
    const std::string long_name(220, 'n');
    for (int k = 0; k < 5000; ++k) tree.write("top/big/" + long_name + std::to_string(k));
    for (int k = 0; k < 300; ++k) tree.make_dir("top/wide/" + numbered("d", k) + "/" + numbered("e", k));
    test_support::run_request request;
    request.program = "/bin/sh";
    request.args = {"-c", "exec \"$0\" top > /dev/full", TREELIST};
    request.cwd = tree.root;
    for (const char* threads : {"16", "0"}) {
        request.set_env["TREELIST_THREADS"] = threads;
        EXPECT_EQ(outcome_of(test_support::run(request)),
                  (outcome{"", "standard output: No space left on device\n", 1}))
            << threads;
    }
}

}  // namespace

// Lines the workers made ready go out in the same writes as lines written one
// by one, so a write that fails leaves the same part of the listing written
// whatever the number of threads.
TEST(ReadAhead, AFailedWriteLeavesWhatOneThreadLeaves) {
    temp_tree tree;
    const std::string long_name(200, 'n');
    for (int dir = 0; dir < 200; ++dir) {
        for (int k = 0; k < 30; ++k) tree.write("top/" + numbered("d", dir) + "/" + long_name + std::to_string(k));
    }
    const std::string full = outcome_of(treelist_in(tree.root, {"top"}, {{"TREELIST_THREADS", "0"}})).out;
    test_support::run_request request;
    request.program = "/bin/sh";
    request.args = {"-c", "exec \"$0\" top > listing", TREELIST};
    request.cwd = tree.root;
    request.set_env["LD_PRELOAD"] = FAILING_CALLS;
    request.set_env["FAIL_LATER_WRITES"] = "1";
    std::map<std::string, std::string> left;
    for (const char* threads : {"0", "8"}) {
        request.set_env["TREELIST_THREADS"] = threads;
        EXPECT_EQ(outcome_of(test_support::run(request)),
                  (outcome{"", "standard output: No space left on device\n", 1}))
            << threads;
        left[threads] = test_support::read_file(tree.path("listing"));
    }
    // Sizes first: a megabyte of listing in a failure message says nothing.
    ASSERT_FALSE(left["0"].empty());
    EXPECT_LT(left["0"].size(), full.size());
    EXPECT_TRUE(full.starts_with(left["0"]));
    EXPECT_EQ(left["8"].size(), left["0"].size());
    EXPECT_TRUE(left["8"] == left["0"]);
}
