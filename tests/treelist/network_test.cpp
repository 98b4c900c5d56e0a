// A tree on slow storage, where each round trip waits: listed exactly as when
// read directly.
#include <gtest/gtest.h>

#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/latency_fs.h"
#include "tests/support/temp_tree.h"
#include "tests/treelist/listing_support.h"

using test_support::temp_tree;
using namespace treelist_test;

namespace {

std::string numbered(const std::string& stem, std::size_t number) { return stem + std::to_string(number); }

// "../" for each level of `dir`, a path relative to the tree's base: the
// base, seen from inside `dir`.
std::string up_to_base(const std::string& dir) {
    std::string up = "../";
    for (char c : dir) {
        if (c == '/') up += "../";
    }
    return up;
}

// In `base`, below top: directories of random depth and width, one large
// directory, files, dot-names, names with ':', '\\', blanks and a line end,
// links (loops, to other directories of the tree, to files, to nowhere; all
// relative, so that they lead to the same places through the mount) and a few
// directories nobody but root may read.
void grow_tree(const temp_tree& tree, const std::string& base) {
    std::mt19937 pick(20);
    auto below = [&](std::size_t count) { return static_cast<std::size_t>(pick() % count); };
    auto at = [&](const std::string& relative) { return base + "/" + relative; };
    std::vector<std::string> dirs{"top"};
    for (std::size_t k = 0; dirs.size() < 160; ++k) {
        const std::string parent = dirs[below(dirs.size())];
        if (std::count(parent.begin(), parent.end(), '/') >= 5) continue;
        const char* stems[] = {"d", "D", "with blank ", "co:lon\\", ".dot"};
        dirs.push_back(parent + "/" + numbered(stems[below(5)], k));
        tree.make_dir(at(dirs.back()));
    }
    for (std::size_t k = 0; k < 500; ++k) {
        const char* stems[] = {"f", "F", ".hidden", "a:b\\c "};
        tree.write(at(dirs[below(dirs.size())] + "/" + numbered(stems[below(4)], k) + ".tex"));
    }
    const std::string long_name(60, 'x');
    for (std::size_t k = 0; k < 2000; ++k) tree.write(at("top/large/" + numbered(long_name, k)));
    tree.write(at(dirs[below(dirs.size())] + "/line\nend"));
    for (std::size_t k = 0; k < 20; ++k) {
        const std::string dir = dirs[below(dirs.size())];
        std::string target;
        switch (below(4)) {
            case 0: target = ".."; break;
            case 1: target = up_to_base(dir) + dirs[below(dirs.size())]; break;
            case 2: target = numbered("nowhere", k); break;
            default: target = up_to_base(dir) + "top/large/" + long_name + "0"; break;
        }
        ASSERT_EQ(symlink(target.c_str(), tree.path(at(dir + "/" + numbered("link", k))).c_str()), 0);
    }
    for (std::size_t k = 0; k < 3; ++k) {
        ASSERT_EQ(chmod(tree.path(at(dirs[1 + below(dirs.size() - 1)])).c_str(), 0), 0);
    }
}

outcome listing_in(test_support::run_request request, const std::string& cwd, const names& args) {
    request.args = args;
    request.cwd = cwd;
    return outcome_of(test_support::run(request));
}

TEST(Network, ATreeOnSlowStorageIsListedAsReadDirectly) {
    temp_tree tree;
    const test_support::run_request unprivileged = unprivileged_request(tree);
    ASSERT_EQ(chmod(tree.root.c_str(), 0755), 0);
    grow_tree(tree, "disk");
    tree.make_dir("mnt");
    test_support::latency_mount mount(LATENCYFS, tree.path("disk"), tree.path("mnt"), 1.0);
    if (!mount.mounted()) GTEST_SKIP() << mount.why_not;

    for (const names& args : {names{"top"}, names{"top/large", "top/*"}}) {
        SCOPED_TRACE(args.back());
        const outcome direct = listing_in(unprivileged, tree.path("disk"), args);
        ASSERT_NE(direct.err.find("Permission denied"), std::string::npos) << direct;
        ASSERT_NE(direct.err.find("not listed."), std::string::npos) << direct;
        EXPECT_EQ(listing_in(unprivileged, tree.path("mnt"), args), direct);
    }
}

}  // namespace
