// The command line: options, sizes, argument counts, base names, invocation
// names and engines along PATH, each with its exact message and status.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/fmtbaker/bake_support.h"

using namespace bake_test;

namespace {

// The raw string opens with a line break right after the parenthesis, so the expected text starts
// with an empty line and ends with a newline. The comparison is exact, so reindenting or trimming
// this literal breaks the usage cases.
const std::string tex_usage = R"(
baketex version 0.4

Usage:
  baketex [options] <basename> <input-1> [<input-2> ... <input-N>]
    Generate TeX formats and executables in the proper directories.
  baketex [options] -g <basename>
    Generate only executables in the current directory.

Options:
  -q               Quiet mode.
  -s <stack-size>  Amount of stack space.

Examples:
  baketex -s 256K tex plain.tex
  baketex -g tex
)";

// Differs from the TeX text in more than the program name: it speaks of METAFONT bases, and its
// build example passes two input files. That is why it is spelled out whole and not made from
// tex_usage by replacing a name.
const std::string mf_usage = R"(
bakemf version 0.4

Usage:
  bakemf [options] <basename> <input-1> [<input-2> ... <input-N>]
    Generate METAFONT bases and executables in the proper directories.
  bakemf [options] -g <basename>
    Generate only executables in the current directory.

Options:
  -q               Quiet mode.
  -s <stack-size>  Amount of stack space.

Examples:
  bakemf -s 256K mf plain.mf modes.mf
  bakemf -g mf
)";

// Any other name after "bake" takes the TeX rules.
const std::string bakemfx_usage = R"(
bakemfx version 0.4

Usage:
  bakemfx [options] <basename> <input-1> [<input-2> ... <input-N>]
    Generate TeX formats and executables in the proper directories.
  bakemfx [options] -g <basename>
    Generate only executables in the current directory.

Options:
  -q               Quiet mode.
  -s <stack-size>  Amount of stack space.

Examples:
  bakemfx -s 256K tex plain.tex
  bakemfx -g tex
)";

// Expects the size in bytes, after any suffix has been applied, not the text typed: 100K is
// reported as 102400, and a lone K as 0. This message is a warning, so the cases using it still
// expect status 0 and a launcher with 262144.
std::string too_small(const std::string& value) {
    return value + ": user-specific amount of stack is too small.\n`262144' is used instead.\n";
}

// Each case runs in its own fresh installation and must end with status 1, the exact message and
// an unchanged file listing, so a failure that first wrote a partial file would be caught.
TEST(CommandLine, FailuresBeforeTheLauncherLeaveNothingBehind) {
    struct failure_case {
        const char* what;
        names args;
        // The name the program is started under, kept apart from args because it selects the usage
        // text and the engine: bakemf leads to inimf, /x/bakeetex to inietex. The directory part
        // plays no role in that choice, yet an invalid name is reported with its full path.
        std::string argv0;
        std::map<std::string, std::string> env;
        std::string err;
    };
    // Several rows fix which error wins when more than one could apply. With my.fmt under the name
    // tex, the base name is reported, not the program name. A trailing -s after "-g mine" gives
    // the usage text, while -s alone gives the missing argument message. The engine limit counts
    // the vir prefix: virpdftex has 9 characters, one more than the field holds.
    const failure_case cases[] = {
        {"no arguments", {}, FMTBAKER, {}, tex_usage},
        {"a base name alone", {"mine"}, FMTBAKER, {}, tex_usage},
        {"-g without a base name", {"-g"}, FMTBAKER, {}, tex_usage},
        {"-g with one argument too many", {"-g", "mine", "mine.tex"}, FMTBAKER, {}, tex_usage},
        {"options only", {"-q", "-"}, FMTBAKER, {}, tex_usage},
        {"usage as bakemf", {"-g"}, "bakemf", {}, mf_usage},
        {"usage as bakemfx", {}, "/x/bakemfx", {}, bakemfx_usage},
        {"an unknown flag", {"-x", "mine", "mine.tex"}, FMTBAKER, {}, "-x: unknown flag.\n"},
        {"an unknown flag after known ones", {"-qgz", "mine"}, FMTBAKER, {}, "-z: unknown flag.\n"},
        {"-s at the end", {"-g", "mine", "-s"}, FMTBAKER, {}, tex_usage},
        {"-s without a value", {"-s"}, FMTBAKER, {}, "-s: requires just one argument.\n"},
        {"10KB", {"-s", "10KB", "-g", "mine"}, FMTBAKER, {}, "10KB: invalid value.\n"},
        {"a blank in the size", {"-s", "1 K", "-g", "mine"}, FMTBAKER, {}, "1 K: invalid value.\n"},
        {"-sq takes q as the size", {"-sq", "-g", "mine"}, FMTBAKER, {}, "q: invalid value.\n"},
        {"an extension", {"-g", "my.fmt"}, FMTBAKER, {}, "my.fmt: can not include directory or extension.\n"},
        {"a backslash directory", {"-g", "sub\\name"}, FMTBAKER, {},
         "sub\\name: can not include directory or extension.\n"},
        {"a slash directory", {"mine/x", "a.tex"}, FMTBAKER, {}, "mine/x: can not include directory or extension.\n"},
        {"a drive", {"-g", "c:name"}, FMTBAKER, {}, "c:name: can not include directory or extension.\n"},
        {"nine characters without long names", {"-g", "ninechars"}, FMTBAKER, {{"LFN", "n"}},
         "ninechars: too long basename.\n"},
        {"seventeen characters with long names", {"-g", "seventeen_chars_x"}, FMTBAKER, {},
         "seventeen_chars_x: too long basename.\n"},
        {"a name without the prefix", {"-g", "mine"}, "tex", {}, "tex: invalid program name.\n"},
        {"the whole argv[0] is named", {"-g", "mine"}, "/opt/tex/bin/Baketex", {},
         "/opt/tex/bin/Baketex: invalid program name.\n"},
        {"base name checks come first", {"-g", "my.fmt"}, "tex", {},
         "my.fmt: can not include directory or extension.\n"},
        {"bakemfx is the TeX row with the engine mfx", {"-g", "mine"}, "bakemfx", {}, "inimfx: cannot find.\n"},
        {"bakeetex", {"mine", "a.tex"}, "/x/bakeetex", {}, "inietex: cannot find.\n"},
        {"no ini engine on PATH", {"-g", "mine"}, FMTBAKER, {{"PATH", "/nonexistent"}}, "initex: cannot find.\n"},
        {"no PATH at all", {"mine", "a.tex"}, "bakemf", {{"PATH", ""}}, "inimf: cannot find.\n"},
        // The image name field holds 8 characters: a cut name would start nothing.
        {"an engine name too long for a launcher", {"-g", "other"}, "bakepdftex", {},
         "virpdftex: engine name too long for a launcher.\n"},
        {"the same in build mode", {"mine", "a.tex"}, "/x/baketexplus", {},
         "virtexplus: engine name too long for a launcher.\n"},
        {"an empty base name", {"-g", ""}, FMTBAKER, {}, "empty basename.\n"},
        {"an empty base name to build", {"", "a.tex"}, FMTBAKER, {}, "empty basename.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installation install;
        // Taken before the run, so that the listing afterwards can show any file added or removed.
        names before = install.listing();
        auto result = install.bake(c.args, c.env, c.argv0);
        // The extra parentheses around outcome are needed: the preprocessor would otherwise split
        // the macro argument at the comma inside the braces.
        EXPECT_EQ(error_and_status_of(result), (outcome{c.err, 1}));
        // Even the usage text must go to the error stream, leaving standard output empty.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(install.listing(), before);
    }
}

TEST(CommandLine, MissingVirEngineOrPoolFileEndsTheRun) {
    struct failure_case {
        const char* what;
        names args;
        std::string argv0;
        // Path inside the installation tree of the one file to delete before the run; everything
        // else stays in place, so the message can only come from that gap.
        const char* missing;
        std::string err;
    };
    // The two kinds of failure are worded differently: a missing engine is "cannot find", while a
    // missing pool file carries the system's error text. Both TeX and METAFONT names are covered
    // for each.
    const failure_case cases[] = {
        {"no vir engine", {"-g", "mine"}, FMTBAKER, "bin/virtex", "virtex: cannot find.\n"},
        {"no METAFONT vir engine", {"mine", "a.mf"}, "bakemf", "bin/virmf", "virmf: cannot find.\n"},
        {"no tex.pool", {"mine", "a.tex"}, FMTBAKER, "pool/tex.pool", "tex.pool: No such file or directory\n"},
        {"no mf.pool", {"mine", "a.mf"}, "bakemf", "pool/mf.pool", "mf.pool: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installation install;
        std::filesystem::remove(install.tree.path(c.missing));
        // The listing has to be taken after the removal, or the deleted file itself would count as
        // a difference.
        names before = install.listing();
        EXPECT_EQ(error_and_status_of(install.bake(c.args, {}, c.argv0)), (outcome{c.err, 1}));
        EXPECT_EQ(install.listing(), before);
    }
}

// -g writes the launcher into the current directory, so the size that
// reached it can be read there.
TEST(CommandLine, StackSizes) {
    struct size_case {
        names options;
        std::string err;
        // Size expected in the launcher; 0 marks a rejected value, for which no launcher may
        // exist.
        std::uint32_t stack;
    };
    // The limits sit at both ends of the range. 262143 is raised to 262144 with a warning, and
    // 4294967295 is the largest value accepted. Larger ones must be refused, not wrapped to 32
    // bits: 4100M would wrap to 4M, which looks valid, and 4294967297 would wrap to 1. A suffix
    // without digits counts as 0, but an empty value is invalid.
    const size_case cases[] = {
        {{}, "", 524288},
        {{"-s", "256K"}, "", 262144},
        {{"-s256K"}, "", 262144},
        {{"-s", "256k"}, "", 262144},
        {{"-s256k"}, "", 262144},
        {{"-s", "1M"}, "", 1048576},
        {{"-s1m"}, "", 1048576},
        {{"-s", "300000"}, "", 300000},
        {{"-s", "100K"}, too_small("102400"), 262144},
        {{"-s", "262143"}, too_small("262143"), 262144},
        {{"-s", "262144"}, "", 262144},
        {{"-s", "4096M"}, "4096M: invalid value.\n", 0},
        {{"-s", "4100M"}, "4100M: invalid value.\n", 0},
        {{"-s", "4194304K"}, "4194304K: invalid value.\n", 0},
        {{"-s", "4294967296"}, "4294967296: invalid value.\n", 0},
        {{"-s", "4294967297"}, "4294967297: invalid value.\n", 0},
        {{"-s", "99999999999999999999999"}, "99999999999999999999999: invalid value.\n", 0},
        {{"-s", ""}, ": invalid value.\n", 0},
        {{"-s", "4294967295"}, "", 4294967295u},
        {{"-s", "4194303K"}, "", 4294966272u},
        {{"-s", "4095M"}, "", 4293918720u},
        {{"-s", "K"}, too_small("0"), 262144},
        {{"-qs512K"}, "", 524288},
        {{"-s", "-q"}, "-q: invalid value.\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        installation install;
        names args = c.options;
        // The options go ahead of -g and the base name, since -s placed after the base name is not
        // read as an option.
        args.insert(args.end(), {"-g", "mine"});
        auto result = install.bake(args);
        // Checked for accepted sizes too, because a size that is too small succeeds with a
        // warning.
        EXPECT_EQ(result.err, c.err);
        if (c.stack == 0) {
            EXPECT_EQ(result.status, 1);
            EXPECT_FALSE(test_support::file_exists(install.work + "/mine"));
        } else {
            EXPECT_EQ(result.status, 0);
            // Reads the size back from the written file, which shows that the parsed value reached
            // the launcher and not just that parsing succeeded.
            EXPECT_EQ(minimum_stack_of(install.work + "/mine"), c.stack);
        }
    }
}

TEST(CommandLine, BaseNameLengths) {
    struct length_case {
        const char* base_name;
        const char* lfn;  // nullptr: unset
        int status;
    };
    // The limit is 8 characters when LFN is n or No, and 16 when it is y or unset. Names sit on
    // both sides of each limit: 8 and 9, then 16 and 17.
    const length_case cases[] = {
        {"eightchr", "n", 0},       {"ninechars", "n", 1}, {"ninechars", nullptr, 0}, {"ninechars", "y", 0},
        {"ninechars", "No", 1},     {"sixteen_chars_xx", nullptr, 0},
        {"seventeen_chars_x", nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base_name) + " LFN=" + (c.lfn ? c.lfn : "(unset)"));
        installation install;
        std::map<std::string, std::string> env;
        // A null pointer leaves LFN out of the map altogether, which differs from setting it to an
        // empty string.
        if (c.lfn) env["LFN"] = c.lfn;
        auto result = install.bake({"-g", c.base_name}, env);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.err, c.status == 0 ? "" : std::string(c.base_name) + ": too long basename.\n");
        EXPECT_EQ(test_support::file_exists(install.work + "/" + c.base_name), c.status == 0);
    }
}

TEST(CommandLine, ArgumentsBeginningWithAtAndWildcardsAreBaseNamesAsTyped) {
    installation install;
    // Gives the wildcard something to match: if it were expanded, the message would name zz.tex
    // and not the pattern.
    install.tree.write("work/zz.tex");
    EXPECT_EQ(error_and_status_of(install.bake({"-g", "*.tex"})),
              (outcome{"*.tex: can not include directory or extension.\n", 1}));
    // A response file would make its words the arguments.
    install.tree.write("work/list", "-g other\n");
    EXPECT_EQ(error_and_status_of(install.bake({"-g", "@list"})), (outcome{"", 0}));
    EXPECT_TRUE(test_support::file_exists(install.work + "/@list"));
    // Were the file's words taken as arguments, the base name would become other and a launcher of
    // that name would appear.
    EXPECT_FALSE(test_support::file_exists(install.work + "/other"));
}

// The job's name is the path search's program name: texmf.cnf values
// qualified by it apply to the job alone.
TEST(CommandLine, ThePoolIsLookedUpUnderTheJobsName) {
    // Both runs share this installation and its configuration, so the job name is the only thing
    // that changes between success and failure.
    installation install;
    // The plain value points nowhere and only the one qualified by mine is usable, so the first
    // run succeeds only if the search knows the job's name.
    test_support::write_file(install.cnf + "/texmf.cnf", "TEXPOOL = /nonexistent\nTEXPOOL.mine = " + install.pool + "\n");
    EXPECT_EQ(error_and_status_of(install.bake({"mine", "a.tex"})), (outcome{"", 0}));
    EXPECT_TRUE(test_support::file_exists(install.pool + "/mine.fmt"));
    // No value is qualified by other, so the search falls back to the plain one and the pool is
    // not found.
    EXPECT_EQ(error_and_status_of(install.bake({"other", "a.tex"})), (outcome{"tex.pool: No such file or directory\n", 1}));
}

}  // namespace
