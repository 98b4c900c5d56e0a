// Names as users type them: a trailing '/', as tab completion leaves it,
// names the directory; a name holding '\\' that exists as typed names that
// entry, any other is read with '\\' as a separator.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_tree.h"
#include "tests/wipetree/wipe_support.h"

using test_support::temp_tree;
using namespace wipetree_test;

namespace {

struct typed_case {
    names args;
    std::string input;
    outcome shown;
    names left;
};

std::string words(const names& args) {
    std::string all;
    for (const auto& arg : args) all += " [" + arg + "]";
    return all;
}

// d holds the file a and the directory sub with the file b.
TEST(TypedNames, ATrailingSlashNamesTheDirectory) {
    const names only_file{"file"};
    const typed_case cases[] = {
        {{"-f", "d/"}, "", {"", "", 0}, only_file},
        {{"-f", "d//"}, "", {"", "", 0}, only_file},
        {{"-f", "./d/"}, "", {"", "", 0}, only_file},
        {{"-f", "d/sub/"}, "", {"", "", 0}, {"d/", "d/a", "file"}},
        {{"d/"}, "yyyy",
         {"yyyy", descend_prompt("d") + remove_prompt("d/a") + descend_prompt("d/sub") +
                      remove_prompt("d/sub/b"), 0},
         only_file},
        // Only a directory is meant: a file is not one, a pattern takes directories alone.
        {{"-f", "file/"}, "", {"", "file/: Not a directory\n", 1}, {"d/", "d/a", "d/sub/", "d/sub/b", "file"}},
        {{"-f", "d/*/"}, "", {"", "", 0}, {"d/", "d/a", "file"}},
        {{"-f", "missing/"}, "", {"", "", 0}, {"d/", "d/a", "d/sub/", "d/sub/b", "file"}},
        {{"-f", "/"}, "", {"", "", 0}, {"d/", "d/a", "d/sub/", "d/sub/b", "file"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(words(c.args));
        temp_tree tree;
        tree.write("d/a");
        tree.write("d/sub/b");
        tree.write("file");
        EXPECT_EQ(outcome_of(wipetree_in(tree.root, c.args, c.input)), c.shown);
        EXPECT_EQ(left_in(tree.root), c.left);
    }
}

// tex/latex/foo.sty, and a stray file named tex\latex\foo.sty beside tex, as
// unzip leaves one from an archive made on another system.
TEST(TypedNames, ANameWithABackslashThatExistsAsTypedNamesThatEntry) {
    const names all{"tex/", "tex/latex/", "tex/latex/foo.sty", "tex/latex/bar.sty", "tex\\latex\\foo.sty"};
    auto without = [&](const std::string& gone) {
        names left = all;
        std::erase(left, gone);
        std::sort(left.begin(), left.end());
        return left;
    };
    const typed_case cases[] = {
        {{"-f", "tex\\latex\\foo.sty"}, "", {"", "", 0}, without("tex\\latex\\foo.sty")},
        {{"tex\\latex\\foo.sty"}, "y", {"y", remove_prompt("tex\\latex\\foo.sty"), 0},
         without("tex\\latex\\foo.sty")},
        // Not there as typed: '\' separates, and the question shows the file found.
        {{"tex\\latex\\bar.sty"}, "y", {"y", remove_prompt("tex/latex/bar.sty"), 0},
         without("tex/latex/bar.sty")},
        {{"-f", "tex\\latex\\*.sty"}, "", {"", "", 0}, {"tex/", "tex/latex/", "tex\\latex\\foo.sty"}},
        {{"-f", "tex\\latex\\"}, "", {"", "", 0}, {"tex/", "tex\\latex\\foo.sty"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(words(c.args));
        temp_tree tree;
        tree.write("tex/latex/foo.sty");
        tree.write("tex/latex/bar.sty");
        tree.write("tex\\latex\\foo.sty");
        EXPECT_EQ(outcome_of(wipetree_in(tree.root, c.args, c.input)), c.shown);
        names left = c.left;
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left_in(tree.root), left);
    }
}

}  // namespace
