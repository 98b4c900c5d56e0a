// Trees of any depth, with as few descriptors as a program may be left.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "tests/support/temp_tree.h"
#include "tests/treelist/listing_support.h"

using test_support::temp_tree;
using namespace treelist_test;

namespace {

// The listing of the tree at `disk`, shown as `shown`, worked out with the
// standard library: each section, then the subdirectories' trees, the last
// found first.
std::string expected_listing(const std::string& disk, const std::string& shown) {
    std::string listing;
    std::vector<std::pair<std::string, std::string>> to_list{{disk, shown}};
    while (!to_list.empty()) {
        auto [dir, path] = to_list.back();
        to_list.pop_back();
        const names found = entries_in(dir);
        listing += section(path, found);
        for (const auto& name : found) {
            if (std::filesystem::is_directory(std::filesystem::symlink_status(dir + "/" + name))) {
                to_list.push_back({dir + "/" + name, path + "/" + name});
            }
        }
    }
    return listing;
}

// Compares what `command` writes with the listing of a chain of `levels`
// directories "d" below "top", as it streams: the whole of it would be
// hundreds of megabytes. Returns the command's exit status.
int compare_chain_listing(const std::string& command, int levels, std::string& mismatch) {
    std::FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) return -1;
    std::string path = "top";
    std::string expected;
    int level = 0;
    std::size_t offset = 0;
    char block[1 << 16];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, out)) > 0;) {
        while (expected.size() < got && level <= levels) {
            expected += "\n" + path + ":\n" + (level < levels ? "d\n" : "");
            path += "/d";
            ++level;
        }
        std::string_view seen(block, got);
        if (mismatch.empty() && (expected.size() < got || expected.compare(0, got, seen) != 0)) {
            mismatch = "differs within bytes " + std::to_string(offset) + " to " + std::to_string(offset + got);
        }
        expected.erase(0, std::min(got, expected.size()));
        offset += got;
    }
    if (mismatch.empty() && (!expected.empty() || level <= levels)) mismatch = "ends early, at byte " + std::to_string(offset);
    int status = pclose(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Run with a small stack: a walk that recursed once per level would not get
// to the bottom.
TEST(Depth, ATreeThreeThousandLevelsDeepIsListedOnASmallStack) {
    constexpr int levels = 3000;
    temp_tree tree;
    ASSERT_TRUE(test_support::make_deep_tree(tree.path("top"), levels, "d", false));
    for (const char* threads : {"0", "16"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        std::string mismatch;
        const std::string command = "cd '" + tree.root + "' && ulimit -s 256 && TREELIST_THREADS=" + threads +
                                    " exec '" + TREELIST + "' top 2>'" + tree.path("err") + "'";
        EXPECT_EQ(compare_chain_listing(command, levels, mismatch), 0);
        EXPECT_EQ(mismatch, "");
        const std::string err = test_support::read_file(tree.path("err"));
        EXPECT_TRUE(err.empty()) << err.size() << " bytes on standard error, ending: " << err.substr(err.size() - std::min<std::size_t>(err.size(), 200));
    }
    std::system(("rm -rf '" + tree.path("top") + "'").c_str());
}

// A comb: a spine of directories, each with a tooth beside the next level.
void grow_comb(const temp_tree& tree) {
    std::string spine = "top";
    for (int level = 0; level < 100; ++level) {
        tree.write(spine + "/tooth/file");
        spine += "/spine";
    }
    tree.make_dir(spine);
}

// A chain whose every level links back to its parent, beside many
// directories that hold a dangling link.
void grow_chain_of_loops(const temp_tree& tree) {
    std::string chain = "top";
    for (int k = 0; k < 40; ++k) {
        chain += "/c" + std::to_string(k);
        tree.make_dir(chain);
        ASSERT_EQ(symlink("..", tree.path(chain + "/up").c_str()), 0);
    }
    for (int k = 0; k < 200; ++k) {
        const std::string side = "top/s" + std::to_string(k);
        tree.write(side + "/inner/file");
        ASSERT_EQ(symlink("nowhere", tree.path(side + "/dangling").c_str()), 0);
    }
}

// One thread needs no more descriptors than the tree's depth requires, up to
// what it keeps, and reading ahead never takes those the walk needs
// (directories holding links keep theirs while the walk is in them): with
// few descriptors to spare the listing is the same on any number of threads.
TEST(Depth, FewDescriptorsListAsWithASingleThread) {
    struct few_descriptors_case {
        const char* tree;
        void (*grow)(const temp_tree&);
        std::vector<const char*> limits;
        bool listing_known;    // worked out with the standard library
        std::string in_error;  // else: what one thread must report
    };
    const few_descriptors_case cases[] = {
        {"comb", grow_comb, {"16", "20", "64"}, true, ""},
        {"chain of loops", grow_chain_of_loops, {"64"}, false, "c39/up: directory loop, not entered."},
    };
    for (const auto& c : cases) {
        temp_tree tree;
        c.grow(tree);
        const std::string expected = c.listing_known ? expected_listing(tree.path("top"), "top") : "";
        for (const char* limit : c.limits) {
            SCOPED_TRACE(std::string(c.tree) + ", ulimit -n " + limit);
            test_support::run_request request;
            request.program = "/bin/sh";
            request.args = {"-c", std::string("ulimit -n ") + limit + " && exec \"$0\" top", TREELIST};
            request.cwd = tree.root;
            request.set_env["TREELIST_THREADS"] = "0";
            const outcome alone = outcome_of(test_support::run(request));
            if (c.listing_known) {
                EXPECT_EQ(alone, (outcome{expected, "", 0}));
            } else {
                EXPECT_NE(alone.err.find(c.in_error), std::string::npos) << alone;
            }
            request.set_env["TREELIST_THREADS"] = "16";
            EXPECT_EQ(outcome_of(test_support::run(request)), alone);
        }
    }
}

}  // namespace
