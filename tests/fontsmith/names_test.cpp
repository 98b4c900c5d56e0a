// The pure routines of the command line and the names: numbers, suffixes,
// the truncation mode and the shortened PK names.
#include <gtest/gtest.h>

#include "fontsmith/job.h"
#include "fontsmith/names.h"

namespace {

TEST(Names, DecimalValuesSkipBlanksStopAtOtherCharactersAndClamp) {
    struct number_case {
        const char* text;
        std::int32_t value;
    };
    // Blanks and one sign may come before the digits, but the sign must touch them, so "- 5" gives
    // 0. Reading stops at the first other character, and values beyond 32 bits clamp to the nearer
    // end of the range.
    const number_case cases[] = {
        {"300", 300},
        {"300dpi", 300},
        {"abc", 0},
        {"", 0},
        {"-1", -1},
        {" \t+42x", 42},
        {"- 5", 0},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"99999999999999999999", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-99999999999999999999", -2147483647 - 1},
    };
    for (const auto& c : cases) EXPECT_EQ(decimal_value(c.text), c.value) << '"' << c.text << '"';
}

TEST(Names, TheLastSuffixGoesUnlessASeparatorFollowsIt) {
    // Only the last suffix is cut, so "a.b.c" keeps "a.b". A dot with either kind of slash after
    // it belongs to a directory and stays.
    const std::pair<const char*, const char*> cases[] = {
        {"cmr10.mf", "cmr10"},   {"a.b.c", "a.b"},           {"fonts/cmr10", "fonts/cmr10"},
        {"dir.d/cmr10", "dir.d/cmr10"}, {"dir.d\\cmr10", "dir.d\\cmr10"}, {"cmr10", "cmr10"},
        {".hidden", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(without_suffix(text), expected) << text;
    EXPECT_EQ(invocation_name("c:/tex/bin/MakeTeXTFM.exe"), "MakeTeXTFM");
    EXPECT_EQ(invocation_name("bin\\fontsmith"), "fontsmith");
}

TEST(Names, TruncationComesFromTheExactValueOrTheLongNameRule) {
    struct mode_case {
        const char* value;
        bool long_names;
        truncation_mode mode;
    };
    // An exact "4+4" or "8" wins whatever long_names says. Any other value, even one with a
    // trailing blank, is ignored: long names then mean no truncation, short ones truncation_8.
    const mode_case cases[] = {
        {"4+4", true, truncation_4_4}, {"8", true, truncation_8},     {"4+4", false, truncation_4_4},
        {"4+4 ", true, truncation_none}, {"4+4+4", true, truncation_none}, {"08", true, truncation_none},
        {"44", true, truncation_none}, {"", true, truncation_none},    {"", false, truncation_8},
        {"8 ", false, truncation_8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(truncation_for(c.value, c.long_names), c.mode) << '"' << c.value << "\" " << c.long_names;
    }
}

TEST(Names, ShortenedPkNames) {
    struct shorten_case {
        const char* font;
        const char* four_four;
        const char* eight;
    };
    // The base ends at the first dot, and the extension at the next dot or after three characters,
    // so "my.font.pk" gives "my.fon". A base over eight characters keeps its first and last four,
    // or its first eight: "cmbxsl10x" becomes "cmbxl10x" or "cmbxsl10".
    const shorten_case cases[] = {
        {"cmr10", "cmr10.pk", "cmr10.pk"},
        {"cmbxsl10", "cmbxsl10.pk", "cmbxsl10.pk"},
        {"cmbxsl10x", "cmbxl10x.pk", "cmbxsl10.pk"},
        {"cmbxti12bold", "cmbxbold.pk", "cmbxti12.pk"},
        {"cmbxsl10bold", "cmbxbold.pk", "cmbxsl10.pk"},
        {"abcdefghijkl", "abcdijkl.pk", "abcdefgh.pk"},
        {"my.font", "my.fon", "my.fon"},
        {"a.b", "a.b", "a.b"},
        {"verylongname.font", "veryname.fon", "verylong.fon"},
    };
    for (const auto& c : cases) {
        std::string name = std::string(c.font) + ".pk";
        EXPECT_EQ(shorten_font_name(name, truncation_4_4), c.four_four) << c.font;
        EXPECT_EQ(shorten_font_name(name, truncation_8), c.eight) << c.font;
        EXPECT_EQ(shorten_font_name(name, truncation_none), name) << c.font;
    }
    // Without a dot the whole name is the base, and no dot is added: "noex" and "on12" are joined.
    EXPECT_EQ(shorten_font_name("noextension12", truncation_4_4), "noexon12");
}

}  // namespace
