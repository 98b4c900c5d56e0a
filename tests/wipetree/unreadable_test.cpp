// Directories that cannot be read or searched, and reads that fail part-way:
// only a name that matches nothing passes in silence; whatever else keeps a
// named entry from going is reported with the system's reason.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_tree.h"
#include "tests/wipetree/wipe_support.h"

using test_support::temp_tree;
using namespace wipetree_test;

namespace {

// As an unprivileged user, d holds the file x; the user may search d but not
// read it (0300), read it but not search it (0600), or neither, being root's
// (0700). Where d can be searched, a named entry goes as rm removes it.
TEST(Unreadable, ANameInADirectoryThatCannotBeReadOrSearchedIsRemovedOrReported) {
    struct unreadable_case {
        const char* what;
        unsigned mode;
        bool roots;
        names args;
        std::string input;
        outcome shown;
        bool x_left;
    };
    const unreadable_case cases[] = {
        {"searchable, not readable", 0300, false, {"-f", "d/x"}, "", {"", "", 0}, false},
        {"searchable, asked", 0300, false, {"d/x"}, "y", {"y", remove_prompt("d/x"), 0}, false},
        {"searchable, a name that is not there", 0300, false, {"-f", "d/missing"}, "", {"", "", 0}, true},
        {"searchable, a pattern", 0300, false, {"-f", "d/*"}, "", {"", "d/*: Permission denied\n", 1}, true},
        {"readable, not searchable", 0600, false, {"-f", "d/x"}, "", {"", "d/x: Permission denied\n", 1}, true},
        {"readable, a pattern", 0600, false, {"-f", "d/*"}, "",
         {"", "d/x: Permission denied\nd/sub: Permission denied\n", 1}, true},
        {"root's", 0700, true, {"-f", "d/x"}, "", {"", "d/x: Permission denied\n", 1}, true},
        {"root's, a name below", 0700, true, {"-f", "d/sub/y"}, "", {"", "d/sub/y: Permission denied\n", 1}, true},
        {"root's, a pattern", 0700, true, {"-f", "d/*"}, "", {"", "d/*: Permission denied\n", 1}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.roots && geteuid() != 0) continue;  // needs root to make a directory of another user
        temp_tree tree;
        tree.write("d/x");
        tree.write("d/sub/y");
        test_support::run_request request = unprivileged_request(tree);
        give_to_unprivileged_user(tree.root);
        if (c.roots) {
            ASSERT_EQ(lchown(tree.path("d").c_str(), 0, 0), 0);
        }
        ASSERT_EQ(chmod(tree.path("d").c_str(), c.mode), 0);
        request.args = c.args;
        request.input = c.input;
        request.cwd = tree.root;
        EXPECT_EQ(outcome_of(test_support::run(request)), c.shown);
        ASSERT_EQ(chmod(tree.path("d").c_str(), 0700), 0);
        EXPECT_EQ(test_support::file_exists(tree.path("d/x")), c.x_left);
    }
}

// Reading a directory named broken fails after its first block, as on a
// failing disk: what was read goes, the failure is reported with its own
// reason and counts, and the directory's removal adds no "Directory not
// empty" of its own.
TEST(Unreadable, AReadFailingPartWayIsReportedWithItsReason) {
    struct read_case {
        const char* what;
        names args;
        std::string err;
        names left_above;  // besides t/broken/ and what it still holds
    };
    const read_case cases[] = {
        {"a pattern in it", {"-f", "t/broken/*"}, "t/broken/*: Input/output error\n", {"t/", "t/sound/"}},
        {"a subdirectory", {"-f", "t"}, "t/broken: Input/output error\nt: Directory not empty\n", {"t/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_tree tree;
        tree.make_dir("t/sound");
        // More entries than one block of the directory holds.
        for (int i = 0; i < 1000; ++i) tree.write("t/broken/" + std::string(40, 'f') + std::to_string(i));
        auto result = wipetree_in(tree.root, c.args, "",
                                  {{"LD_PRELOAD", FAILING_CALLS}, {"FAIL_READ_DIR", "broken"}});
        EXPECT_EQ(outcome_of(result), (outcome{"", c.err, 1}));
        names left;
        for (const auto& path : left_in(tree.root)) {
            if (!path.starts_with("t/broken")) left.push_back(path);
        }
        EXPECT_EQ(left, c.left_above);
        EXPECT_TRUE(test_support::file_exists(tree.path("t/broken"))) << "what was not read stays";
    }
}

}  // namespace
