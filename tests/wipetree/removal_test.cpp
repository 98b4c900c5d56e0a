// What is offered, in which order, and what is left, with the answers piped
// on standard input.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_tree.h"
#include "tests/wipetree/wipe_support.h"

using test_support::temp_tree;
using namespace wipetree_test;

namespace {

// The answer "y" to each of `prompts`, as the run echoes them.
std::string yes_to_all(const names& prompts) { return std::string(prompts.size(), 'y'); }

std::string joined(const names& texts) {
    std::string all;
    for (const auto& text : texts) all += text;
    return all;
}

TEST(Removal, ADeclinedFileStaysAndSoDoesItsDirectory) {
    temp_tree tree;
    tree.write("foo/keep");
    tree.write("foo/gone");
    std::string err = descend_prompt("foo");
    std::string answers = "y";
    for (const auto& name : search_order(tree.path("foo"))) {
        err += remove_prompt("foo/" + name);
        answers += name == "keep" ? "n" : "y";
    }
    err += "foo: Directory not empty\n";
    EXPECT_EQ(outcome_of(wipetree_in(tree.root, {"foo"}, answers)), (outcome{answers, err, 0}));
    EXPECT_EQ(left_in(tree.root), (names{"foo/", "foo/keep"}));
}

TEST(Removal, ADeclinedDescentLeavesTheWholeTree) {
    temp_tree tree;
    tree.write("foo/a");
    tree.write("foo/sub/b");
    const names everything{"foo/", "foo/a", "foo/sub/", "foo/sub/b"};
    EXPECT_EQ(outcome_of(wipetree_in(tree.root, {"foo"}, "n")), (outcome{"n", descend_prompt("foo"), 0}));
    EXPECT_EQ(left_in(tree.root), everything);
    // Declined further down, the directories above it cannot go either.
    std::string err = descend_prompt("foo") + remove_prompt("foo/a") + descend_prompt("foo/sub");
    std::string answers = "ynn";
    err += "foo: Directory not empty\n";
    EXPECT_EQ(outcome_of(wipetree_in(tree.root, {"foo"}, answers)), (outcome{answers, err, 0}));
    EXPECT_EQ(left_in(tree.root), everything);
}

TEST(Removal, APatternOffersMatchingFilesFirstThenMatchingDirectoriesLastFoundFirst) {
    temp_tree tree;
    for (const char* file : {"foo/one.bak", "foo/THREE.BAK", "foo/two.txt", "foo/a.bak/x"}) tree.write(file);
    tree.make_dir("foo/b.bak");
    tree.make_dir("foo/c.txt");
    const std::set<std::string> directories{"a.bak", "b.bak"};
    names prompts;
    names found_directories;
    for (const auto& name : search_order(tree.path("foo"))) {
        if (name == "two.txt" || name == "c.txt") continue;
        if (directories.count(name) != 0) found_directories.insert(found_directories.begin(), name);
        else prompts.push_back(remove_prompt("foo/" + name));
    }
    for (const auto& name : found_directories) {
        prompts.push_back(descend_prompt("foo/" + name));
        if (name == "a.bak") prompts.push_back(remove_prompt("foo/a.bak/x"));
    }
    std::string answers = yes_to_all(prompts);
    EXPECT_EQ(outcome_of(wipetree_in(tree.root, {"foo/*.bak"}, answers)), (outcome{answers, joined(prompts), 0}));
    EXPECT_EQ(left_in(tree.root), (names{"foo/", "foo/c.txt/", "foo/two.txt"}));
}

// Without long file names found names are shown in lower case, the typed
// directory part as typed; the entries are still removed under their own names.
TEST(Removal, FoundNamesFoldWithoutLongFileNamesAndAreRemovedUnderTheirOwn) {
    struct lfn_case {
        const char* what;
        std::map<std::string, std::string> env;
        names args;
        names prompts;
        names left;
    };
    const lfn_case cases[] = {
        {"LFN=n, a directory",
         {{"LFN", "n"}},
         {"Foo"},
         {descend_prompt("foo"), remove_prompt("foo/mixedcase.txt"), descend_prompt("foo/subdir"),
          remove_prompt("foo/subdir/inner.tex")},
         {"dj.env"}},
        {"LFN=N, a pattern", {{"LFN", "N"}}, {"Foo/*.TXT"}, {remove_prompt("Foo/mixedcase.txt")},
         {"Foo/", "Foo/SubDir/", "Foo/SubDir/Inner.Tex", "dj.env"}},
        {"long file names",
         {{"LFN", "y"}},
         {"Foo"},
         {descend_prompt("Foo"), remove_prompt("Foo/MixedCase.TXT"), descend_prompt("Foo/SubDir"),
          remove_prompt("Foo/SubDir/Inner.Tex")},
         {"dj.env"}},
        // The answer is fixed before the DJGPP file is read.
        {"LFN=n in the DJGPP file only",
         {{"LFN", ""}, {"DJGPP", "dj.env"}},
         {"Foo/*"},
         {remove_prompt("Foo/MixedCase.TXT"), descend_prompt("Foo/SubDir"), remove_prompt("Foo/SubDir/Inner.Tex")},
         {"Foo/", "dj.env"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_tree tree;
        tree.write("Foo/MixedCase.TXT");
        tree.write("Foo/SubDir/Inner.Tex");
        tree.write("dj.env", "LFN=n\n");
        std::string answers = yes_to_all(c.prompts);
        EXPECT_EQ(outcome_of(wipetree_in(tree.root, c.args, answers, c.env)),
                  (outcome{answers, joined(c.prompts), 0}));
        EXPECT_EQ(left_in(tree.root), c.left);
    }
}

TEST(Removal, DotNamesAreOfferedLikeOthersButDotAndDotDotRemoveNothing) {
    struct dot_case {
        names args;
        names prompts;
        names left;  // of .hidden, d/.inner and work/a
    };
    const names all{".hidden", "d/", "d/.inner", "work/", "work/a"};
    const dot_case cases[] = {
        {{".hidden", "d"}, {remove_prompt(".hidden"), descend_prompt("d"), remove_prompt("d/.inner")},
         {"work/", "work/a"}},
        {{".*"}, {remove_prompt(".hidden")}, {"d/", "d/.inner", "work/", "work/a"}},
        {{"-f", ".", "..", "work/.", "work/..", "./."}, {}, all},
        {{".", ".."}, {}, all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        temp_tree tree;
        tree.write(".hidden");
        tree.write("d/.inner");
        tree.write("work/a");
        std::string answers = yes_to_all(c.prompts);
        EXPECT_EQ(outcome_of(wipetree_in(tree.root, c.args, answers)), (outcome{answers, joined(c.prompts), 0}));
        EXPECT_EQ(left_in(tree.root), c.left);
    }
    // From inside the directory that "." names.
    temp_tree tree;
    tree.write("work/a");
    EXPECT_EQ(outcome_of(wipetree_in(tree.path("work"), {"-f", ".", ".."})), (outcome{"", "", 0}));
    EXPECT_EQ(left_in(tree.root), (names{"work/", "work/a"}));
}

TEST(Removal, PipedAnswersAreReadByteByByteAndEndOfInputAnswersNo) {
    struct pipe_case {
        const char* what;
        const char* input;
        const char* out;
        names left;
    };
    const pipe_case cases[] = {
        {"other bytes are passed over", "x\n Y", "Y", {}},
        {"a line end is no answer", "\n", "", {"foo"}},
        {"nothing to read", "", "", {"foo"}},
        {"one answer for one question", "nyyy", "n", {"foo"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_tree tree;
        tree.write("foo");
        EXPECT_EQ(outcome_of(wipetree_in(tree.root, {"foo"}, c.input)), (outcome{c.out, remove_prompt("foo"), 0}));
        EXPECT_EQ(left_in(tree.root), c.left);
    }
    // Too few answers: the questions after them are answered no.
    temp_tree tree;
    tree.write("dir/a");
    tree.write("dir/b");
    std::string err = descend_prompt("dir");
    for (const auto& name : search_order(tree.path("dir"))) err += remove_prompt("dir/" + name);
    err += "dir: Directory not empty\n";
    EXPECT_EQ(outcome_of(wipetree_in(tree.root, {"dir"}, "y")), (outcome{"y", err, 0}));
    EXPECT_EQ(left_in(tree.root), (names{"dir/", "dir/a", "dir/b"}));
}

// Names from the file system are data: a colon, blanks, a line end or a
// backslash in them change neither what is shown nor what is removed. A file
// whose name holds a backslash is not asked about as the file its name would
// be a path to.
TEST(Removal, UnusualNamesAreShownAndRemovedAsFound) {
    temp_tree tree;
    tree.write("c:dir/x y");
    tree.write("odd/line\nend");
    tree.write("odd/back\\slash");
    tree.write("odd/back/slash");
    names prompts{descend_prompt("c:dir"), remove_prompt("c:dir/x y"), descend_prompt("odd")};
    for (const auto& name : search_order(tree.path("odd"))) {
        if (name != "back") prompts.push_back(remove_prompt("odd/" + name));
    }
    prompts.push_back(descend_prompt("odd/back"));
    prompts.push_back(remove_prompt("odd/back/slash"));
    std::string answers = yes_to_all(prompts);
    EXPECT_EQ(outcome_of(wipetree_in(tree.root, {"c:dir", "odd"}, answers)), (outcome{answers, joined(prompts), 0}));
    EXPECT_EQ(left_in(tree.root), names{});
}

}  // namespace

namespace {

// On a file system where names differ in case, a name typed without
// wildcards is the entry of exactly that name; the others are not meant.
TEST(Removal, ATypedNameRemovesOnlyTheEntryOfThatName) {
    struct typed_case {
        names args;
        names left;
    };
    const names all{"d/", "d/Fonts/", "d/Fonts/cmr10.pk", "d/README", "d/Readme", "d/Thesis.tex"};
    const typed_case cases[] = {
        {{"-f", "d/readme"}, all},
        {{"-f", "d/thesis.tex", "d/fonts"}, all},
        {{"-f", "d/README"}, {"d/", "d/Fonts/", "d/Fonts/cmr10.pk", "d/Readme", "d/Thesis.tex"}},
        {{"-f", "d/Fonts"}, {"d/", "d/README", "d/Readme", "d/Thesis.tex"}},
        // Wildcards keep matching without regard to case.
        {{"-f", "d/readm?"}, {"d/", "d/Fonts/", "d/Fonts/cmr10.pk", "d/Thesis.tex"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        temp_tree tree;
        for (const char* file : {"d/README", "d/Readme", "d/Thesis.tex", "d/Fonts/cmr10.pk"}) tree.write(file);
        EXPECT_EQ(outcome_of(wipetree_in(tree.root, c.args)), (outcome{"", "", 0}));
        EXPECT_EQ(left_in(tree.root), c.left);
    }
}

}  // namespace

namespace {

std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace

// A flat directory of subdirectories, empty ones, ones with a few files and
// ones with many, one holding a directory, and one whose files are not the
// user's to remove: removed on several threads as on one, the same failures
// reported (in any order across subtrees) and the same entries left.
TEST(Removal, AFlatDirectoryIsRemovedAsWithOneThread) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to keep a directory from the unprivileged user";
    for (const char* command : {"alone", "threads"}) {
        SCOPED_TRACE(command);
        temp_tree tree;
        for (int k = 0; k < 200; ++k) {
            const std::string sub = "flat/d" + std::to_string(k);
            tree.make_dir(sub);
            for (int f = 0; f < k % 40; ++f) tree.write(sub + "/f" + std::to_string(f));
            if (k % 50 == 7) tree.write(sub + "/inner/file");
        }
        give_to_unprivileged_user(tree.root);
        tree.write("flat/d13/theirs/file");  // root's, in a directory root keeps
        ASSERT_EQ(chmod(tree.path("flat/d13/theirs").c_str(), 0755), 0);
        test_support::run_request request = unprivileged_request(tree);
        if (std::string(command) == "alone") {
            request.args = {"-c", "0", request.program, "-f", "flat"};
            request.program = "/usr/bin/taskset";
        } else {
            request.args = {"-f", "flat"};
        }
        request.cwd = tree.root;
        const test_support::run_result result = test_support::run(request);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(sorted_lines(result.err), (std::vector<std::string>{"flat/d13/theirs/file: Permission denied",
                                                                      "flat/d13/theirs: Directory not empty",
                                                                      "flat/d13: Directory not empty",
                                                                      "flat: Directory not empty"}));
        EXPECT_EQ(left_in(tree.path("flat")), (names{"d13/", "d13/theirs/", "d13/theirs/file"}));
    }
}

// Below the levels that keep their handles, each level's handle is taken back
// on the way up; where the storage fails then, every level lost so is
// reported with the failure met, the walk goes on above them, and what stays
// keeps its parents.
TEST(Removal, ALevelWhoseHandleCannotBeTakenBackIsReportedWithTheReason) {
    temp_tree tree;
    std::string path = "chain";
    std::vector<std::string> levels;
    for (int k = 0; k < 40; ++k) {
        path += "/d" + std::to_string(k);
        levels.push_back(path);
        tree.write(path + "/f");
    }
    test_support::run_request request;
    request.program = "/bin/sh";
    // One processor: one walk, keeping (64 - 12) / 2 = 26 levels' handles,
    // the first one the current directory, then chain, d0 ... d23.
    request.args = {"-c", "ulimit -n 64 && exec /usr/bin/taskset -c 0 \"$0\" -f chain", WIPETREE};
    request.cwd = tree.root;
    request.set_env = {{"LD_PRELOAD", FAILING_CALLS}, {"FAIL_REOPEN", "d"}};
    std::string err;
    for (int k = 38; k >= 23; --k) err += levels[k] + ": Input/output error\n";
    for (int k = 23; k >= 0; --k) err += levels[k] + ": Directory not empty\n";
    err += "chain: Directory not empty\n";
    EXPECT_EQ(outcome_of(test_support::run(request)), (outcome{"", err, 1}));
}

// Another run (or another program) removing the same tree takes entries
// from under this one between its read of a directory and their removal:
// with -f, as with rm -f, what is gone is neither reported nor a failure.
TEST(Removal, WithForceEntriesAlreadyGoneAreNotFailures) {
    for (const char* processors : {"0", "0-3"}) {
        SCOPED_TRACE(processors);
        temp_tree tree;
        tree.write("t/gone_file");
        tree.make_dir("t/gone_empty");
        tree.write("t/gone_full/inner");
        tree.write("t/kept/file");
        test_support::run_request request;
        request.program = "/usr/bin/taskset";
        request.args = {"-c", processors, WIPETREE, "-f", "t"};
        request.cwd = tree.root;
        request.set_env = {{"LD_PRELOAD", FAILING_CALLS}, {"GONE_FIRST", "gone_"}};
        EXPECT_EQ(outcome_of(test_support::run(request)), (outcome{"", "", 0}));
        EXPECT_EQ(left_in(tree.root), names{});
    }
}

// Empty subdirectories are removed before their handles are closed, the
// closes mostly left to other threads: one whose removal fails is still
// reported, as with one thread. The user may remove only their own entries
// of the sticky directory of root's.
TEST(Removal, AnEmptyDirectoryThatCannotBeRemovedIsReported) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to keep a directory from the unprivileged user";
    for (const char* processors : {"0", "0-3"}) {
        SCOPED_TRACE(processors);
        temp_tree tree;
        for (int k = 0; k < 20; ++k) tree.make_dir("sticky/e" + std::to_string(k));
        give_to_unprivileged_user(tree.root);
        // Not the first found, which is entered last, when no sibling is left.
        const std::string roots = "sticky/" + search_order(tree.path("sticky"))[10];
        for (const std::string& own : {std::string("sticky"), roots}) {
            ASSERT_EQ(lchown(tree.path(own).c_str(), 0, 0), 0);
        }
        ASSERT_EQ(chmod(tree.path("sticky").c_str(), 01777), 0);
        test_support::run_request request = unprivileged_request(tree);
        request.args = {"-c", processors, request.program, "-f", "sticky"};
        request.program = "/usr/bin/taskset";
        request.cwd = tree.root;
        EXPECT_EQ(outcome_of(test_support::run(request)),
                  (outcome{"", roots + ": Operation not permitted\nsticky: Directory not empty\n", 1}));
        EXPECT_EQ(left_in(tree.path("sticky")), (names{roots.substr(7) + "/"}));
    }
}
