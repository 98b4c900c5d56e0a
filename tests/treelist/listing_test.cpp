// What treelist writes: sections, their order, names and arguments.
#include <gtest/gtest.h>

#include <cctype>
#include <unistd.h>

#include "tests/support/temp_tree.h"
#include "tests/treelist/listing_support.h"

using test_support::temp_tree;
using namespace treelist_test;

namespace {

std::string lower_case(std::string text) {
    // std::tolower is undefined for negative values other than EOF, so a byte above 127 has to
    // pass through unsigned char first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The tree of the worked example: readme, fonts/{pk,tfm}, tex/plain.tex.
TEST(Listing, NoArgumentListsTheCurrentDirectoryDepthFirst) {
    temp_tree tree;
    tree.write("texmf/readme");
    tree.make_dir("texmf/fonts/pk");
    tree.make_dir("texmf/fonts/tfm");
    tree.write("texmf/tex/plain.tex");
    const std::string root = tree.path("texmf");
    // The file system decides the order of entries, so the expected text is built from the order
    // read here and not spelled out.
    const names top = entries_in(root);
    const names fonts = entries_in(root + "/fonts");
    ASSERT_EQ(top.size(), 3u);
    ASSERT_EQ(fonts.size(), 2u);

    // A directory's own entries first, then the trees of its subdirectories,
    // the last found first.
    std::string expected = section(root, top);
    // With top read as {readme, fonts, tex}, the tex section is added first, then fonts and its
    // subtrees. readme adds no section because it is a file.
    for (const auto& name : reversed(top)) {
        if (name == "tex") expected += section(root + "/tex", {"plain.tex"});
        if (name != "fonts") continue;
        expected += section(root + "/fonts", fonts);
        // pk and tfm are empty, so each contributes a header with no entries below it.
        for (const auto& font_dir : reversed(fonts)) expected += section(root + "/fonts/" + font_dir, {});
    }

    auto result = treelist_in(root, {});
    EXPECT_EQ(outcome_of(result), (outcome{expected, "", 0}));
}

// One run and the whole standard output it must give; the loop using it expects empty standard
// error and status 0 in every case.
struct arguments_case {
    const char* what;
    const char* cwd;  // inside the tree
    names args;
    const char* out;
};

// Every directory listed here holds a single entry, so the expected text can be written out
// literally whatever order the file system returns.
TEST(Listing, DirectoryArgumentsComeOutLastFirst) {
    temp_tree tree;
    for (const char* name : {"a", "b", "c"}) tree.write(std::string(name) + "/in_" + name);
    tree.write("e/x.txt");
    tree.write("p/q/in_q");
    // In the last case x.txt is written as soon as its pattern is handled, without the e/ part,
    // while b waits until all arguments are done. That is why the file precedes a directory named
    // before it.
    const arguments_case cases[] = {
        {"three directories", "", {"a", "b", "c"}, "\nc:\nin_c\n\nb:\nin_b\n\na:\nin_a\n"},
        {"the directory part as typed", "", {"./b", "a/../b"}, "\na/../b:\nin_b\n\n./b:\nin_b\n"},
        {"a last component \".\" is not searched", "b", {"."}, "\n.:\nin_b\n"},
        {"\"..\" and the headers below it", "p/q", {".."}, "\n..:\nq\n\n../q:\nin_q\n"},
        {"a plain file", "", {"b/in_b"}, "in_b\n"},
        {"files a later pattern matches come before earlier directories", "", {"b", "e/*.txt"},
         "x.txt\n\nb:\nin_b\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = treelist_in(tree.path(c.cwd), c.args);
        EXPECT_EQ(outcome_of(result), (outcome{c.out, "", 0}));
    }
}

TEST(Listing, PatternWritesMatchingFilesFirstAndDirectoriesAtTheEnd) {
    temp_tree tree;
    tree.write("x.tex");
    tree.write("Y.TEX");
    tree.write("other.log");
    tree.write(".hidden.tex");
    tree.write("one.tex/inside.sty");
    tree.write("two.tex/inside.cls");
    tree.write("notes/deep.tex");

    names matching;
    for (const auto& name : entries_in(tree.root)) {
        // Y.TEX belongs here because the pattern *.tex must match without regard to case. The
        // directories one.tex and two.tex match too and are sorted out below; notes does not
        // match, so notes/deep.tex must not appear.
        if (name.ends_with(".tex") || name.ends_with(".TEX")) matching.push_back(name);
    }
    std::string expected;
    for (const auto& name : matching) {
        if (name == "x.tex" || name == "Y.TEX") expected += name + "\n";
    }
    // Matching directories are kept back until the files are written, then come out last found
    // first, so which of the two leads depends on the order on disk.
    std::string first = listed_first(matching, {"one.tex", "two.tex"});
    std::string second = first == "one.tex" ? "two.tex" : "one.tex";
    auto inside = [](const std::string& dir) { return dir == "one.tex" ? "inside.sty" : "inside.cls"; };
    expected += section(first, {inside(first)}) + section(second, {inside(second)});

    auto result = treelist_in(tree.root, {"*.tex"});
    EXPECT_EQ(outcome_of(result), (outcome{expected, "", 0}));
}

// In the argument Typed\Inner, only the last component is searched for. With LFN=n the header
// becomes Typed\inner: the typed part keeps its capital and its backslash, while the found name is
// folded, as are the names below it.
TEST(Listing, WithoutLongNamesFoundNamesFoldWhileTheTypedPartKeepsItsCase) {
    temp_tree tree;
    tree.write("Typed/Inner/README.TXT");
    tree.write("Typed/Inner/.Profile");
    tree.write("Typed/Inner/Deeper/X.Tex");
    const std::string inner = tree.path("Typed/Inner");
    names entries = entries_in(inner);

    struct lfn_case {
        const char* lfn;
        const char* header;
        const char* deeper_header;
        const char* file;
    };
    const lfn_case cases[] = {
        {"n", "Typed\\inner", "Typed\\inner/deeper", "x.tex"},
        {"N", "Typed\\inner", "Typed\\inner/deeper", "x.tex"},
        {"y", "Typed\\Inner", "Typed\\Inner/Deeper", "X.Tex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("LFN=") + c.lfn);
        bool fold = c.lfn[0] == 'n' || c.lfn[0] == 'N';
        names shown;
        // Folding changes the spelling only; the entries stay in the order the directory returned
        // them.
        for (const auto& name : entries) shown.push_back(fold ? lower_case(name) : name);
        auto result = treelist_in(tree.root, {"Typed\\Inner"}, {{"LFN", c.lfn}});
        EXPECT_EQ(outcome_of(result), (outcome{section(c.header, shown) + section(c.deeper_header, {c.file}), "", 0}));
    }
}

// kpathsea finds the tree under TEXMF as the user reached it, through links.
TEST(Listing, WithoutArgumentsHeadersFollowTheLogicalCurrentDirectory) {
    temp_tree tree;
    tree.write("real/texmf/tex/plain.tex");
    tree.make_dir("other");
    // The link's target is relative to the directory holding the link, so linked/texmf and
    // real/texmf are one directory under two paths.
    ASSERT_EQ(symlink("real", tree.path("linked").c_str()), 0);
    const std::string logical = tree.path("linked/texmf");
    const std::string physical = tree.path("real/texmf");
    // $PWD is used for the headers only when it is absolute and leads to the directory treelist
    // runs in. In the other three cases the headers show the path with its links resolved.
    const struct {
        const char* what;
        std::string pwd;
        std::string shown;
    } cases[] = {
        {"$PWD names the current directory", logical, logical},
        {"$PWD names another directory", tree.path("other"), physical},
        {"$PWD is relative", "linked/texmf", physical},
        {"$PWD leads nowhere", tree.path("missing"), physical},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = treelist_in(logical, {}, {{"PWD", c.pwd}});
        EXPECT_EQ(outcome_of(result), (outcome{section(c.shown, {"tex"}) + section(c.shown + "/tex", {"plain.tex"}), "", 0}));
    }
}

TEST(Listing, AnLsRFileBeingWrittenIsListedLikeAnyOtherFile) {
    temp_tree tree;
    tree.write("texmf/tex/plain.tex");
    tree.write("texmf/README");
    const std::string root = tree.path("texmf");
    // The shell creates ls-R before treelist starts, so the file is already an entry of the
    // directory being read. Standard output goes into it, which leaves the captured output empty.
    ASSERT_EQ(outcome_of(treelist_into(root, "ls-R")), (outcome{"", "", 0}));

    const names top = entries_in(root);
    ASSERT_EQ(top.size(), 3u);  // ls-R among them
    EXPECT_EQ(test_support::read_file(root + "/ls-R"), section(root, top) + section(root + "/tex", {"plain.tex"}));
}

TEST(Listing, DotNamesAreLeftOut) {
    temp_tree tree;
    tree.write("only-dots/.profile");
    tree.write("only-dots/.git/config");
    tree.write(".texmf/visible");
    tree.write(".texmf/.cache/file");

    auto result = treelist_in(tree.root, {"only-dots"});
    // The header is still written for a directory whose entries are all left out, and .git is
    // neither named nor entered.
    EXPECT_EQ(outcome_of(result), (outcome{"\nonly-dots:\n", "", 0}));

    // The current directory is listed as it is, even when its own name begins with ".".
    result = treelist_in(tree.path(".texmf"), {});
    EXPECT_EQ(outcome_of(result), (outcome{section(tree.path(".texmf"), {"visible"}), "", 0}));
}

}  // namespace
