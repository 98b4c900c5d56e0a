// The directory search: wildcards, attributes, links and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"
#include "tests/support/temp_tree.h"

namespace {

// Checks the directory search on a small real tree, and wildcard_match by itself. The helper found
// runs one whole search and flattens it to a sorted string, which most of the tree tests compare
// with literals; the failure test calls find_first directly, because it needs the search object to
// read the error. The matcher is tested against a short table, against a slow recursive matcher on
// all short texts, and for running time in a child process that an alarm can end.
constexpr unsigned all_but_volumes = 0x17;

// "name:flags" for every entry found, sorted (the file system picks the order).
std::string found(const std::string& pattern, unsigned mask = all_but_volumes,
                  platform::search_detail detail = platform::search_detail::types_only) {
    std::vector<std::string> names;
    platform::directory_search search;
    platform::found_entry entry;
    // find_first starts the search and fills `entry`, and find_next goes on with the same search
    // object. If find_first fails the loop body never runs, so an empty result stands for no match
    // and for an error alike.
    for (bool more = platform::find_first(search, pattern, mask, entry, detail); more;
         more = platform::find_next(search, entry)) {
        std::string flags;
        if (entry.attributes & platform::attr_directory) flags += 'd';
        if (entry.attributes & platform::attr_read_only) flags += 'r';
        if (entry.is_link) flags += 'l';
        // Each item ends with a blank in the joined text, as in "a.tex sub.d:d ", so the expected
        // strings end with one too.
        names.push_back(entry.name + (flags.empty() ? "" : ":" + flags));
    }
    // Plain byte order with the flags already attached: "..:d" comes before ".:d" because '.'
    // sorts before ':', and B.TEX comes before a.tex.
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const auto& name : names) joined += name + " ";
    return joined;
}

// Each test gets a tree of its own, built afresh by SetUp.
struct Search : ::testing::Test {
    test_support::temp_tree tree;
    void SetUp() override {
        tree.write("dir/a.tex");
        tree.write("dir/B.TEX");
        tree.write("dir/noext");
        tree.write("dir/c.log");
        tree.write("dir/.hidden");
        tree.write("dir/ro.txt");
        tree.make_dir("dir/sub.d");
        chmod(tree.path("dir/ro.txt").c_str(), 0444);
        // Link targets are relative to dir, where the links stand. This one leads to a directory
        // but is expected as "link:l" without the d, and the dangling one must still be listed.
        symlink("sub.d", tree.path("dir/link").c_str());
        symlink("missing", tree.path("dir/dangling").c_str());
    }
    std::string in_dir(const std::string& pattern) const { return tree.path("dir/" + pattern); }
};

TEST_F(Search, WildcardsMatchWithoutRegardToCase) {
    struct search_case {
        const char* pattern;
        const char* names;
    };
    const search_case cases[] = {
        {"*.tex", "B.TEX a.tex "},
        {"?.TeX", "B.TEX a.tex "},
        {"*.*", "..:d .:d .hidden B.TEX a.tex c.log dangling:l link:l noext ro.txt sub.d:d "},
        {"*", "..:d .:d .hidden B.TEX a.tex c.log dangling:l link:l noext ro.txt sub.d:d "},
        {"n*", "noext "},
        {"*x*t", "noext ro.txt "},
        // A name without wildcards is the entry of that very name.
        {"a.tex", "a.tex "},
        {"B.TEX", "B.TEX "},
        {"A.TEX", ""},
        {"b.tex", ""},
        {"sub.d", "sub.d:d "},
        {"link", "link:l "},
        {".", ".:d "},
        {"*.none", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(found(in_dir(c.pattern)), c.names) << c.pattern;
}

TEST_F(Search, BackslashesSeparateLikeSlashes) {
    EXPECT_EQ(found(tree.root + "\\dir\\*.tex"), "B.TEX a.tex ");
}

// The two masks differ only in bit 0x10. Without it sub.d is left out, though its name matches.
TEST_F(Search, DirectoriesOnlyWithTheirMaskBit) {
    EXPECT_EQ(found(in_dir("s*"), 0x07), "");
    EXPECT_EQ(found(in_dir("s*"), 0x17), "sub.d:d ");
}

// Under types_only a wildcard search lists ro.txt without the r, as the "*x*t" case above expects.
// An exact name reports it even then, which the second line checks.
TEST_F(Search, ReadOnlyReportedWhenAskedFor) {
    EXPECT_EQ(found(in_dir("r*"), all_but_volumes, platform::search_detail::with_read_only), "ro.txt:r ");
    EXPECT_EQ(found(in_dir("ro.txt")), "ro.txt:r ");
    EXPECT_EQ(found(in_dir("s*"), all_but_volumes, platform::search_detail::with_read_only), "sub.d:d ");
}

TEST_F(Search, FailuresCarryTheSystemText) {
    // One search object serves all four failures, so each find_first has to replace the error text
    // of the one before.
    platform::directory_search search;
    platform::found_entry entry;
    // A missing directory, a pattern without a match and an empty name share one text. Only a path
    // that goes through a file differs, and it is the only one containing "a.tex/".
    const std::string failing[] = {tree.path("missing/*"), in_dir("*.none"), in_dir(""), tree.path("dir/a.tex/*")};
    for (const auto& pattern : failing) {
        EXPECT_FALSE(platform::find_first(search, pattern, all_but_volumes, entry)) << pattern;
        std::string expected = pattern.find("a.tex/") != std::string::npos ? "Not a directory"
                                                                            : "No such file or directory";
        EXPECT_EQ(platform::search_failed(search).text(), expected) << pattern;
    }
}

TEST(WildcardMatch, DosRules) {
    struct match_case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // The less obvious case is "x.*" against "x": once the name has run out, a remaining ".*" is
    // accepted.
    const match_case cases[] = {
        {"*.*", "readme", true},  {"*.*", "a.b.c", true},    {"x.*", "x", true},      {"*.tex", "a.tex", true},
        {"*.tex", "a.texx", false}, {"?", "ab", false},     {"??", "ab", true},      {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false},   {"PLAIN.TEX", "plain.tex", true}, {"", "x", false}, {"*", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::wildcard_match(c.pattern, c.name), c.matches) << c.pattern << " ~ " << c.name;
    }
}

// The rules spelled out by trying every way a '*' can take characters: slow,
// but plainly right.
bool matches_by_trying_all(std::string_view pattern, std::string_view name) {
    if (pattern.empty()) return name.empty();
    if (pattern.front() == '*') {
        // The bound is inclusive, so the star may take nothing or the whole rest of the name.
        for (std::size_t taken = 0; taken <= name.size(); ++taken) {
            if (matches_by_trying_all(pattern.substr(1), name.substr(taken))) return true;
        }
        return false;
    }
    // For "*.*" against "ab" the star takes both letters and ".*" is left over, which counts as a
    // match. A lone "." left over does not, so "a." fails against "a".
    if (name.empty()) return pattern == ".*";  // "*.*" also matches names without a dot
    bool same = pattern.front() == '?' || std::tolower(pattern.front()) == std::tolower(name.front());
    return same && matches_by_trying_all(pattern.substr(1), name.substr(1));
}

// Every text of up to `length` characters from `alphabet`.
std::vector<std::string> all_texts(std::string_view alphabet, std::size_t length) {
    std::vector<std::string> texts{""};
    // The list grows while it is walked, so it is indexed: push_back may move the elements and
    // would invalidate iterators. Texts of full length are not extended, which ends the loop. For
    // "ab" and 2 the result is "", a, b, aa, ab, ba, bb.
    for (std::size_t at = 0; at < texts.size(); ++at) {
        if (texts[at].size() == length) continue;
        for (char c : alphabet) texts.push_back(texts[at] + c);
    }
    return texts;
}

TEST(WildcardMatch, AgreesWithTryingEveryWayOnAllShortTexts) {
    // 3906 patterns against 364 names make about 1.4 million pairs. The capital B in the patterns
    // meets b in the names, so case folding is covered as well.
    const auto patterns = all_texts("a*?.B", 5);
    const auto names = all_texts("ab.", 5);
    int disagreements = 0;
    for (const auto& pattern : patterns) {
        for (const auto& name : names) {
            bool expected = matches_by_trying_all(pattern, name);
            if (platform::wildcard_match(pattern, name) == expected) continue;
            // All disagreements are counted but only the first ten are printed, so a broken
            // matcher does not flood the log.
            if (++disagreements <= 10) ADD_FAILURE() << pattern << " ~ " << name << " should be " << expected;
        }
    }
    EXPECT_EQ(disagreements, 0);
}

// Runs `work` in a child process that is killed after `seconds`; whether it finished.
bool finishes_within(unsigned seconds, const std::function<void()>& work) {
    pid_t child = fork();
    if (child == 0) {
        // The default action of the alarm signal kills the child, so WIFEXITED is false below and
        // the result is false.
        alarm(seconds);
        work();
        // _exit skips the exit handlers and stream flushes inherited from the test program, which
        // belong to the parent.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// With no b in the name, plain backtracking would try every way to place the six a's among 200,
// over 80 billion of them.
TEST(WildcardMatch, ManyStarsAgainstALongNameDoNotTakeExponentialTime) {
    const std::string name(200, 'a');
    bool matched = true;
    EXPECT_TRUE(finishes_within(10, [&] { matched = platform::wildcard_match("*a*a*a*a*a*a*b", name); }));
    // The child changed only its own copy of `matched`, so the answer itself is checked by a call
    // in this process.
    EXPECT_FALSE(platform::wildcard_match("*a*a*a*a*a*a*b", name));
    EXPECT_TRUE(platform::wildcard_match("*a*a*a*a*a*a*b", name + "b"));
}

}  // namespace
