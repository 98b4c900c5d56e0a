// Start-up: how arguments reach a program, and running out of memory.
#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/temp_tree.h"

using test_support::run;
using test_support::run_request;
using test_support::temp_tree;

namespace {

// The working directory is the tree's root, so relative names such as *.tex and @list resolve
// among the files that the test wrote.
run_request in_tree(const temp_tree& tree, const char* program, std::vector<std::string> args) {
    run_request request;
    request.program = program;
    request.args = std::move(args);
    request.cwd = tree.root;
    return request;
}

// b.tex is written before a.tex, so the sorted order differs from the order of creation.
struct StartUp : ::testing::Test {
    temp_tree tree;
    void SetUp() override {
        tree.write("b.tex");
        tree.write("a.tex");
        tree.write("c.log");
        tree.write("list", "first @inner\n\"two words\" *.log\n");
        tree.write("inner", "deep\n");
    }
};

TEST_F(StartUp, ProgramWithOwnHookGetsArgumentsAsTyped) {
    auto result = run(in_tree(tree, SHOW_ARGS_AS_TYPED, {"*.tex", "@list"}));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, std::string(SHOW_ARGS_AS_TYPED) + "\n*.tex\n@list\n");
    EXPECT_EQ(result.err, "");
}

// list yields first, then deep through the nested @inner, then the quoted two words as one
// argument, then c.log. A pattern without a match and a missing response file stay as typed.
TEST_F(StartUp, DefaultsExpandWildcardsSortedAndResponseFiles) {
    auto result = run(in_tree(tree, SHOW_ARGS_DEFAULT, {"*.tex", "@list", "*.none", "@missing"}));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, std::string(SHOW_ARGS_DEFAULT) +
                              "\na.tex\nb.tex\nfirst\ndeep\ntwo words\nc.log\n*.none\n@missing\n");
}

TEST_F(StartUp, ResponseFileThatNamesItselfEnds) {
    tree.write("self", "x @self\n");
    auto result = run(in_tree(tree, SHOW_ARGS_DEFAULT, {"@self"}));
    EXPECT_EQ(result.status, 0);
    std::string expected = std::string(SHOW_ARGS_DEFAULT) + "\n";
    // Sixteen expansions each leave one x; the seventeenth @self is passed on literally.
    for (int i = 0; i < 16; ++i) expected += "x\n";
    expected += "@self\n";
    EXPECT_EQ(result.out, expected);
}

TEST(MemoryExhausted, EndsWithMessageAndStatusOne) {
    run_request request;
    request.program = MEMORY_HOG;
    // 256 << 20 is 268435456 bytes, set in the child alone, so the test program keeps its own
    // limit.
    request.address_space_limit = 256ul << 20;
    auto result = run(request);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Memory exhausted.\n");
    EXPECT_EQ(result.out, "");
}

}  // namespace
