// Symbolic links: entered like directories, but never back into the path the
// walk is on, and never into a directory listed already.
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

// Two links that lead into each other: the tree listed first is entered once
// more through the other's link, and the walk stops where it would come back.
TEST(Links, LinksLeadingIntoEachOtherEnterEachDirectoryOnce) {
    temp_tree tree;
    tree.make_dir("top/a");
    tree.make_dir("top/b");
    ASSERT_EQ(symlink("../b", tree.path("top/a/to-b").c_str()), 0);
    ASSERT_EQ(symlink("../a", tree.path("top/b/to-a").c_str()), 0);
    const std::string first = listed_first(entries_in(tree.path("top")), {"a", "b"});
    const std::string second = first == "a" ? "b" : "a";
    const std::string link = "top/" + first + "/to-" + second;
    std::string expected = section("top", entries_in(tree.path("top"))) + section("top/" + first, {"to-" + second}) +
                           section(link, {"to-" + first}) + section("top/" + second, {"to-" + first});
    std::string err = link + "/to-" + first + ": directory loop, not entered.\n" + "top/" + second + "/to-" + first +
                      ": already listed, not entered.\n";
    auto result = treelist_in(tree.root, {"top"});
    EXPECT_EQ(outcome_of(result), (outcome{expected, err, 0}));
}

std::string chain_dir(int k) {
    std::string name = "n";
    name += std::to_string(k);
    return name;
}

// Each directory n<k> holds two links to n<k+1>: without a record of what was
// listed, the walk would take 2^12 paths to n12.
TEST(Links, LinksThatJoinUpAgainEnterTheirDirectoryOnce) {
    temp_tree tree;
    constexpr int levels = 12;
    tree.make_dir("top");
    for (int k = 0; k <= levels; ++k) tree.make_dir(chain_dir(k));
    tree.write(chain_dir(levels) + "/end");
    ASSERT_EQ(symlink("../n0", tree.path("top/n0").c_str()), 0);
    for (int k = 0; k < levels; ++k) {
        for (const char* link : {"a", "b"}) {
            std::string target = "../" + chain_dir(k + 1);
            ASSERT_EQ(symlink(target.c_str(), tree.path(chain_dir(k) + "/" + link).c_str()), 0);
        }
    }
    std::string expected = section("top", {"n0"});
    std::string err;
    std::string path = "top/n0";
    for (int k = 0; k <= levels; ++k) {
        const names here = entries_in(tree.path(chain_dir(k)));
        expected += section(path, here);
        if (k == levels) break;
        // The link listed first enters n<k+1>; the other one finds it listed.
        std::string first = listed_first(here, {"a", "b"});
        err.insert(0, path + (first == "a" ? "/b" : "/a") + ": already listed, not entered.\n");
        path += "/" + first;
    }
    auto result = treelist_in(tree.root, {"top"});
    EXPECT_EQ(outcome_of(result), (outcome{expected, err, 0}));
}

// A link to a directory above the starting one would list the starting
// directory again, and all else below that one: it is a loop as well.
TEST(Links, ALinkToADirectoryAboveTheListedTreeIsALoop) {
    const link_case cases[] = {
        {"the tree's own parent", "a/up", "../..", "\ntop:\na\n\ntop/a:\nup\n",
         "top/a/up: directory loop, not entered.\n"},
        {"the root of the file system", "a/root", "/", "\ntop:\na\n\ntop/a:\nroot\n",
         "top/a/root: directory loop, not entered.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_tree tree;
        tree.make_dir("top/a");
        ASSERT_EQ(symlink(c.target, tree.path(std::string("top/") + c.link).c_str()), 0);
        auto result = treelist_in(tree.root, {"top"});
        EXPECT_EQ(outcome_of(result), (outcome{c.out, c.err, 0}));
    }
}

// Arguments are listed whatever else was, links or not.
TEST(Links, ArgumentsAreListedEvenWhenTheyNameTheSameDirectory) {
    temp_tree tree;
    tree.write("real/inside.tex");
    ASSERT_EQ(symlink("real", tree.path("texmf").c_str()), 0);
    const struct {
        names args;
        const char* out;
    } cases[] = {
        {{"texmf"}, "\ntexmf:\ninside.tex\n"},
        {{"real", "texmf", "real/."}, "\nreal/.:\ninside.tex\n\ntexmf:\ninside.tex\n\nreal:\ninside.tex\n"},
    };
    for (const auto& c : cases) {
        auto result = treelist_in(tree.root, c.args);
        EXPECT_EQ(outcome_of(result), (outcome{c.out, "", 0}));
    }
}

}  // namespace
