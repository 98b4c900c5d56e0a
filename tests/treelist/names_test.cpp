// Names from the file system are data: ':' and '\\' in them change nothing,
// and a name with a line end, which ls-R cannot carry, is left out.
#include <gtest/gtest.h>

#include "tests/support/temp_tree.h"
#include "tests/treelist/listing_support.h"

using test_support::temp_tree;
using namespace treelist_test;

namespace {

// The directories of `top` with one file each, listed the last found first.
std::string sections_below(const std::string& shown_top, const std::string& top, const names& shown_names) {
    const names found = entries_in(top);
    std::string text;
    for (const auto& name : reversed(found)) {
        auto at = std::find(found.begin(), found.end(), name) - found.begin();
        text += section(shown_top + "/" + shown_names[at], {"in"});
    }
    return text;
}

TEST(Names, ColonsAndBackslashesInFoundNamesAreOrdinaryCharacters) {
    temp_tree tree;
    for (const char* name : {"dir:", "c:", "a:b", "back\\slash", "trail\\", "s1", "s2", "s3"}) {
        tree.write(std::string("top/") + name + "/in");
    }
    // Written as found, byte for byte: a backslash stays one.
    const names shown = entries_in(tree.path("top"));
    for (const std::string& top : {std::string("top"), tree.path("top")}) {
        SCOPED_TRACE(top);
        auto result = treelist_in(tree.root, {top});
        EXPECT_EQ(outcome_of(result),
                  (outcome{section(top, shown) + sections_below(top, tree.path("top"), shown), "", 0}));
    }
}

TEST(Names, APatternWithAColonIsSearchedInTheDirectoryBeforeItsLastSlash) {
    temp_tree tree;
    tree.write("c:foo/inside");
    tree.write("sub/c:bar/deeper");
    const struct {
        const char* argument;
        const char* out;
    } cases[] = {
        {"c:foo", "\nc:foo:\ninside\n"},
        {"c:f*", "\nc:foo:\ninside\n"},
        {"sub/c:bar", "\nsub/c:bar:\ndeeper\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(outcome_of(treelist_in(tree.root, {c.argument})), (outcome{c.out, "", 0}));
    }
}

TEST(Names, ANameWithALineEndIsLeftOutAndCountedAsAFailure) {
    temp_tree tree;
    // A directory "x\n" holding etc/passwd would write the lines "top/x",
    // ":", and a header "/etc:" followed by "passwd".
    tree.write("top/x\n/etc/passwd");
    tree.write("top/carriage\rreturn");
    tree.write("top/kept/file");
    const std::string err = "top: name with a line end, not listed.\n";
    auto result = treelist_in(tree.root, {"top"});
    EXPECT_EQ(outcome_of(result), (outcome{section("top", {"kept"}) + section("top/kept", {"file"}), err + err, 1}));

    // Found by a pattern, or typed.
    result = treelist_in(tree.path("top"), {"*", "x\n"});
    EXPECT_EQ(outcome_of(result), (outcome{section("kept", {"file"}),
                                           "*: name with a line end, not listed.\n"
                                           "*: name with a line end, not listed.\n"
                                           "x?: name with a line end, not listed.\n",
                                           1}));
}

// Names as users type them: a trailing '/', as tab completion leaves it,
// names the directory, with the headers the name without it gives, so that
// kpathsea reads the same ls-R; a name with '\\' that exists as typed is that
// entry, any other is read with '\\' as a separator.
TEST(Names, ATypedNameIsTakenAsLsTakesIt) {
    temp_tree tree;
    tree.write("d/sub/b");
    tree.write("d/a");
    tree.write("tex/latex/foo.sty");
    tree.write("tex\\latex/stray.sty");
    const names d = entries_in(tree.path("d"));
    const std::string listed_d = section("d", d) + section("d/sub", {"b"});
    const std::string listed_abs = section(tree.path("d"), d) + section(tree.path("d/sub"), {"b"});
    const struct {
        std::string argument;
        outcome shown;
    } cases[] = {
        {"d/", {listed_d, "", 0}},
        {"d//", {listed_d, "", 0}},
        {"d\\", {listed_d, "", 0}},
        {tree.path("d") + "/", {listed_abs, "", 0}},
        {"d/sub/", {section("d/sub", {"b"}), "", 0}},
        {"d/*/", {section("d/sub", {"b"}), "", 0}},
        {"d/a/", {"", "d/a/: Not a directory\n", 1}},
        {"missing/", {"", "missing/: No such file or directory\n", 1}},
        {"tex\\latex", {section("tex\\latex", {"stray.sty"}), "", 0}},
        {"tex\\latex/", {section("tex\\latex", {"stray.sty"}), "", 0}},
        {"tex\\latex\\foo.sty", {"foo.sty\n", "", 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(outcome_of(treelist_in(tree.root, {c.argument})), c.shown);
    }
}

}  // namespace
