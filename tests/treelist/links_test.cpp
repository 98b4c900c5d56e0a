// Symbolic links: entered like directories, but never back into the current path.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/support/temp_tree.h"
#include "tests/treelist/listing_support.h"

using test_support::temp_tree;
using namespace treelist_test;

namespace {

struct link_case {
    const char* what;
    const char* link;    // made inside top/
    const char* target;  // what it points to
    const char* out;
    const char* err;
};

TEST(Links, ListedAsEntriesAndEnteredUnlessTheyLeadBackUp) {
    const link_case cases[] = {
        {"a directory elsewhere is entered", "linked", "../elsewhere",
         "\ntop:\nlinked\n\ntop/linked:\ninside.tex\n", ""},
        {"a link to the parent is not entered", "a/up", "..", "\ntop:\na\n\ntop/a:\nup\n",
         "top/a/up: directory loop, not entered.\n"},
        {"a link to its own directory is not entered", "a/self", ".", "\ntop:\na\n\ntop/a:\nself\n",
         "top/a/self: directory loop, not entered.\n"},
        {"a dangling link is a file", "broken", "nowhere", "\ntop:\nbroken\n", ""},
        {"a link to a file is a file", "a/file-link", "../../elsewhere/inside.tex",
         "\ntop:\na\n\ntop/a:\nfile-link\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_tree tree;
        tree.write("elsewhere/inside.tex");
        tree.make_dir("top");
        if (std::string(c.link).starts_with("a/")) tree.make_dir("top/a");
        ASSERT_EQ(symlink(c.target, tree.path(std::string("top/") + c.link).c_str()), 0);
        auto result = treelist_in(tree.root, {"top"});
        EXPECT_EQ(outcome_of(result), (outcome{c.out, c.err, 0}));
    }
}

// Two links that lead into each other: each tree is entered once through the
// other's link, and the walk stops where it would come back.
TEST(Links, LinksLeadingIntoEachOtherEndWhereTheWalkWouldComeBack) {
    temp_tree tree;
    tree.make_dir("top/a");
    tree.make_dir("top/b");
    ASSERT_EQ(symlink("../b", tree.path("top/a/to-b").c_str()), 0);
    ASSERT_EQ(symlink("../a", tree.path("top/b/to-a").c_str()), 0);
    const names top = entries_in(tree.path("top"));
    std::string expected = section("top", top);
    std::string err;
    for (const auto& dir : reversed(top)) {
        std::string other = dir == "a" ? "b" : "a";
        std::string link = "to-" + other;
        std::string back = "top/" + dir + "/" + link + "/to-" + dir;
        expected += section("top/" + dir, {link}) + section("top/" + dir + "/" + link, {"to-" + dir});
        err += back + ": directory loop, not entered.\n";
    }
    auto result = treelist_in(tree.root, {"top"});
    EXPECT_EQ(outcome_of(result), (outcome{expected, err, 0}));
}

TEST(Links, ALinkedTreeNamedAsArgumentIsListed) {
    temp_tree tree;
    tree.write("real/inside.tex");
    ASSERT_EQ(symlink("real", tree.path("texmf").c_str()), 0);
    auto result = treelist_in(tree.root, {"texmf"});
    EXPECT_EQ(outcome_of(result), (outcome{"\ntexmf:\ninside.tex\n", "", 0}));
}

}  // namespace
