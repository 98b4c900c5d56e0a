// The list and size routines of the command line, in-process.
#include <gtest/gtest.h>

#include "fmtbaker/command_line.h"
#include "fmtbaker/engines.h"

namespace {

TEST(SplitList, SeparatesAtColons) {
    struct list_case {
        std::optional<std::string> text;
        std::vector<std::string> dropped;
        std::vector<std::string> kept;
    };
    // One colon more gives one element more, so ":" holds two empty ones, but an unset or empty
    // text holds none even when empty elements are kept. Semicolons and backslashes are ordinary
    // characters.
    const list_case cases[] = {
        {std::nullopt, {}, {}},
        {"", {}, {}},
        {"a", {"a"}, {"a"}},
        {"a:b", {"a", "b"}, {"a", "b"}},
        {":a", {"a"}, {"", "a"}},
        {"a:", {"a"}, {"a", ""}},
        {"a::b", {"a", "b"}, {"a", "", "b"}},
        {":", {}, {"", ""}},
        {"a;b:c\\d", {"a;b", "c\\d"}, {"a;b", "c\\d"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(unset)"));
        EXPECT_EQ(split_list(c.text, empty_elements::drop), c.dropped);
        EXPECT_EQ(split_list(c.text, empty_elements::keep), c.kept);
    }
}

TEST(ParseSize, DigitsAndSuffix) {
    struct size_case {
        const char* text;
        std::uint32_t value;
    };
    // A suffix multiplies by 1024 or 1048576, and without digits the number counts as 0. 4095M and
    // 4194303K are the largest that fit.
    const size_case cases[] = {
        {"0", 0},
        {"512", 512},
        {"256K", 262144},
        {"256k", 262144},
        {"1M", 1048576},
        {"1m", 1048576},
        {"K", 0},
        {"4294967295", 4294967295u},
        {"4095M", 4293918720u},
        {"4194303K", 4294966272u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_size(c.text), c.value);
    }
}

// Several of these would look valid after wrapping: in 32 bits 4294967306 becomes 10 and 4097M
// becomes 1M, and in 64 bits 18446744073709551617 becomes 1.
TEST(ParseSize, AnythingElseIsRefused) {
    // Empty, or more than 32 bits hold.
    for (const char* text : {"10KB", "1 K", "q", "-1", "15.M", "Mk", " 1", "", "4294967296", "4294967306",
                             "4096M", "4097M", "4194304K", "4194305k", "18446744073709551617"}) {
        EXPECT_EQ(parse_size(text), std::nullopt) << text;
    }
}

}  // namespace
