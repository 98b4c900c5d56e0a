// Option words, the usage message, and names that match nothing.
#include <gtest/gtest.h>

#include "tests/support/temp_tree.h"
#include "tests/wipetree/wipe_support.h"

using test_support::temp_tree;
using namespace wipetree_test;

namespace {

const char* const usage = "Usage: wipetree [-fi] files-or-directories\n";

TEST(CommandLine, OptionWordsAreReadWhollyBeforeAnythingIsRemoved) {
    struct option_case {
        names args;
        // One character answers one question: "yn" removes foo and keeps the file -f. With no
        // input left, as for {"--", "foo"}, the file stays.
        const char* input;
        // The answer comes back on standard output, the prompt on standard error; a refusal still
        // ends with status 0.
        outcome shown;
        // Compared in order, so "-f" has to stand before "foo".
        names left;  // of the files foo and -f
    };
    // The last of f and i wins, within a word or across words: "-fi" asks, "-if" does not. The
    // first name ends the options, so the second "-f" of {"-f", "foo", "-f"} is the file.
    const option_case cases[] = {
        {{"-fi", "foo"}, "n", {"n", remove_prompt("foo"), 0}, {"-f", "foo"}},
        {{"-if", "foo"}, "", {"", "", 0}, {"-f"}},
        {{"-i", "-f", "foo"}, "", {"", "", 0}, {"-f"}},
        {{"-ff", "-fif", "foo"}, "", {"", "", 0}, {"-f"}},
        {{"-f"}, "", {"", usage, 1}, {"-f", "foo"}},
        {{}, "", {"", usage, 1}, {"-f", "foo"}},
        {{"-", "-"}, "", {"", usage, 1}, {"-f", "foo"}},
        {{"-fx", "foo"}, "", {"", "-x: unknown flag.\n", 1}, {"-f", "foo"}},
        {{"-f", "-q", "foo"}, "", {"", "-q: unknown flag.\n", 1}, {"-f", "foo"}},
        {{"--", "foo"}, "", {"", remove_prompt("foo"), 0}, {"-f", "foo"}},
        {{"--", "-f"}, "y", {"y", remove_prompt("-f"), 0}, {"foo"}},
        {{"--x", "foo"}, "", {"", "--x: unknown flag.\n", 1}, {"-f", "foo"}},
        {{"-f", "--force", "foo"}, "", {"", "--force: unknown flag.\n", 1}, {"-f", "foo"}},
        {{"-", "foo"}, "y", {"y", remove_prompt("foo"), 0}, {"-f"}},
        {{"-f", "foo", "-f"}, "", {"", "", 0}, {}},
        {{"foo", "-f"}, "yn", {"yn", remove_prompt("foo") + remove_prompt("-f"), 0}, {"-f"}},
        {{"-f", "missing", "missing/*", "*.none", ""}, "", {"", "", 0}, {"-f", "foo"}},
    };
    for (const auto& c : cases) {
        std::string words;
        // Brackets keep an empty argument visible in the trace.
        for (const auto& arg : c.args) words += " [" + arg + "]";
        SCOPED_TRACE(words);
        // A new tree for each case, since the one before may have removed either file.
        temp_tree tree;
        tree.write("foo");
        tree.write("-f");
        EXPECT_EQ(outcome_of(wipetree_in(tree.root, c.args, c.input)), c.shown);
        EXPECT_EQ(left_in(tree.root), c.left);
    }
}

}  // namespace
