// The command line as the TeX programs' path search gives it: the two forms,
// usage messages, the METAFONT mode, numbers, FONT and the names it makes.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/fontsmith/smith_support.h"

using namespace smith_test;
using test_support::file_exists;

namespace {

// Follows the program name directly in the message, hence the leading space.
const std::string pk_usage = " <FONT> <DPI> <MODE-DPI> <MAG> [<MODE>]\n";

// The name MakeTeXTFM alone selects this form. One argument is enough, since the mode and the
// magnification 1.0 are fixed; the converter to PK must not run.
TEST(CommandLine, TheTfmFormRunsNullmodeAtThreeHundredDpi) {
    installation install;
    auto result = install.smith({"cmr10"}, {}, install.bin + "/MakeTeXTFM");
    EXPECT_EQ(outcome_of(result), (outcome{"", "", 0}));
    names mf = install.recorded_by("mf");
    // An ASSERT, because the lines below index up to mf[4] and a shorter record would be read past
    // its end.
    ASSERT_GE(mf.size(), 5u) << install.recorded();
    EXPECT_EQ(mf[0], "argv0=mf");
    EXPECT_EQ(mf[1], "arg1=\\mode:=nullmode;mag:=1.0;input cmr10");
    EXPECT_EQ(mf[4], "MAKETEX_MODE=nullmode");
    EXPECT_EQ(install.recorded_by("gftopk"), names{});
    EXPECT_EQ(test_support::read_file(install.texmf + "/fonts/tfm/cmr10.tfm"), made_bytes("cmr10.tfm", "cmr10"));
    EXPECT_FALSE(file_exists(install.texmf + "/fonts/pk")) << "the TFM form files no PK font";
}

TEST(CommandLine, WrongArgumentCountsGiveTheUsageOfTheForm) {
    struct usage_case {
        std::string argv0;
        names args;
        std::string err;
    };
    // The form follows from the last part of argv0 without .exe, compared with case: maketextfm
    // and MAKETEXTFM get the PK form's usage. The same shortened name is shown in the message.
    // Three and six arguments are refused, as the PK form takes four or five.
    const usage_case cases[] = {
        {"MakeTeXTFM", {}, "Usage: MakeTeXTFM <FONT>\n"},
        {"/usr/bin/MakeTeXTFM", {"cmr10", "300"}, "Usage: MakeTeXTFM <FONT>\n"},
        {"c:/tex/bin/MakeTeXTFM.exe", {"cmr10", "300"}, "Usage: MakeTeXTFM <FONT>\n"},
        {"maketextfm", {"cmr10"}, "Usage: maketextfm" + pk_usage},
        {"MAKETEXTFM", {"cmr10"}, "Usage: MAKETEXTFM" + pk_usage},
        {"MakeTeXTFMx", {"cmr10"}, "Usage: MakeTeXTFMx" + pk_usage},
        {FONTSMITH, {"cmr10", "300", "300"}, "Usage: fontsmith" + pk_usage},
        {FONTSMITH, {"cmr10", "300", "300", "1", "ljfour", "extra"}, "Usage: fontsmith" + pk_usage},
        {"bin/fontsmith.exe", {}, "Usage: fontsmith" + pk_usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv0 + " with " + std::to_string(c.args.size()) + " arguments");
        installation install;
        EXPECT_EQ(outcome_of(install.smith(c.args, {}, c.argv0)), (outcome{"", c.err, 1}));
        EXPECT_EQ(install.recorded(), "");
        // A refused command line must not even create the font tree.
        EXPECT_FALSE(file_exists(install.texmf));
    }
}

TEST(CommandLine, TheModeIsGivenOrGuessedFromTheBaseResolution) {
    struct mode_case {
        const char* what;
        names args;
        std::map<std::string, std::string> env;
        std::string cnf;
        std::string mode;  // in the METAFONT command and MAKETEX_MODE
        std::string err;   // when no mode can be had
    };
    const names four = {"cmr10", "300", "300", "1"};
    // The variable's name ends in MODE-DPI. A fifth argument comes before the environment, and
    // that before texmf.cnf; being set counts, even to nothing. In the expansion case $LOCAL gives
    // jet, ${NOWHERE} nothing and $BRAND jetink, together jetjetink. A base of -1 is shown as
    // unsigned 32 bits, 4294967295.
    const mode_case cases[] = {
        {"from the environment", four, {{"FONTSMITH_MODE_300", "envmode"}}, "", "envmode", ""},
        {"from texmf.cnf", four, {}, "FONTSMITH_MODE_300 = cnfmode\n", "cnfmode", ""},
        {"the environment wins", four, {{"FONTSMITH_MODE_300", "envmode"}}, "FONTSMITH_MODE_300 = cnfmode\n",
         "envmode", ""},
        {"set empty in the environment", four, {{"FONTSMITH_MODE_300", ""}}, "FONTSMITH_MODE_300 = cnfmode\n", "",
         ""},
        {"references expanded, undefined ones empty", four, {{"LOCAL", "jet"}},
         "FONTSMITH_MODE_300 = $LOCAL${NOWHERE}$BRAND\nBRAND = ${LOCAL}ink\n", "jetjetink", ""},
        {"keyed by MODE-DPI, not DPI", {"cmr10", "329", "300", "1"}, {{"FONTSMITH_MODE_329", "wrong"}, {"FAKE_MF_WRITES", "cmr10.329gf"}},
         "FONTSMITH_MODE_300 = cnfmode\n", "cnfmode", ""},
        {"the fifth argument verbatim", {"cmr10", "300", "300", "1", "my mode"},
         {{"FONTSMITH_MODE_300", "envmode"}}, "", "my mode", ""},
        {"the fifth argument even empty", {"cmr10", "300", "300", "1", ""}, {{"FONTSMITH_MODE_300", "envmode"}}, "",
         "", ""},
        {"neither", four, {{"FONTSMITH_MODE_600", "ljfour"}}, "", "",
         "Could not guess the METAFONT mode for DPI 300.\n"},
        {"a negative base resolution", {"cmr10", "300", "-1", "1"}, {}, "", "",
         "Could not guess the METAFONT mode for DPI 4294967295.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installation install(c.cnf);
        auto result = install.smith(c.args, c.env);
        // Failure is told by `err` and not by an empty `mode`, since an empty mode is also a valid
        // result. METAFONT never ran here, so the checks below have nothing to read.
        if (!c.err.empty()) {
            EXPECT_EQ(outcome_of(result), (outcome{"", c.err, 1}));
            EXPECT_EQ(install.recorded(), "");
            continue;
        }
        EXPECT_EQ(result.status, 0) << result.err;
        names mf = install.recorded_by("mf");
        ASSERT_GE(mf.size(), 5u) << install.recorded();
        EXPECT_EQ(mf[1], "arg1=\\mode:=" + c.mode + ";mag:=1;input cmr10");
        EXPECT_EQ(mf[4], "MAKETEX_MODE=" + c.mode);
    }
}

TEST(CommandLine, NumbersFontNamesAndMagnificationReachTheNames) {
    struct name_case {
        names args;
        std::string command;  // METAFONT's argument
        std::string gf, pk;   // the converter's arguments
    };
    // The font loses its last extension only: a.b.c becomes a.b, and a..b becomes "a.". The DPI is
    // read from its leading digits, so 300dpi is 300 and abc is 0. Values out of range stop at the
    // 32-bit signed limits and are then shown unsigned: -99999999999 stops at -2147483648 and
    // appears as 2147483648. The magnification goes into the command untouched.
    const name_case cases[] = {
        {{"cmr10.mf", "300dpi", "300", "1+0/3", "m"}, "\\mode:=m;mag:=1+0/3;input cmr10", "cmr10.300gf",
         "cmr10.300pk"},
        {{"cmr10", "abc", "300", "x y;z", "m"}, "\\mode:=m;mag:=x y;z;input cmr10", "cmr10.0gf", "cmr10.0pk"},
        {{"cmr10", "-1", "300", "1", "m"}, "\\mode:=m;mag:=1;input cmr10", "cmr10.4294967295gf",
         "cmr10.4294967295pk"},
        {{"cmr10", "99999999999", "300", "1", "m"}, "\\mode:=m;mag:=1;input cmr10", "cmr10.2147483647gf",
         "cmr10.2147483647pk"},
        {{"cmr10", "-99999999999", "300", "1", "m"}, "\\mode:=m;mag:=1;input cmr10", "cmr10.2147483648gf",
         "cmr10.2147483648pk"},
        {{"a.b.c", "600", "600", "2", "m"}, "\\mode:=m;mag:=2;input a.b", "a.b.600gf", "a.b.600pk"},
        {{"a..b", "300", "300", "1", "m"}, "\\mode:=m;mag:=1;input a.", "a..300gf", "a..300pk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // The TFM name is built from the GF name up to its last dot: cmr10.300gf gives cmr10.tfm,
        // and a..300gf gives a..tfm.
        installation install;
        // The converter runs only where METAFONT left the GF file the run asks for.
        auto result = install.smith(c.args, {{"FAKE_MF_WRITES", c.gf + " " + c.gf.substr(0, c.gf.rfind('.')) + ".tfm"}});
        EXPECT_EQ(install.recorded_by("mf").at(1), "arg1=" + c.command);
        names gftopk = install.recorded_by("gftopk");
        ASSERT_GE(gftopk.size(), 3u) << install.recorded();
        EXPECT_EQ(gftopk[1], "arg1=" + c.gf);
        EXPECT_EQ(gftopk[2], "arg2=" + c.pk);
        // On success standard output holds the path of the PK font and nothing else, filed in a
        // directory named after the mode.
        EXPECT_EQ(outcome_of(result), (outcome{install.texmf + "/fonts/pk/m/" + c.pk + "\n", "", 0}));
    }
}

TEST(CommandLine, FontNamesThatWouldEscapeOrChangeTheCommandAreRefused) {
    // Each pair is the name as given and as the message shows it. Absolute paths and ".." parts
    // could lead out of the tree. In METAFONT a semicolon ends a statement and a percent sign
    // starts a comment, so such names would alter the command. Control bytes are shown as \x and
    // two hex digits, a tab as \x09, while a space is refused but shown as it is.
    const std::pair<std::string, std::string> cases[] = {
        {"/tmp/cmr10", "/tmp/cmr10"},
        {"../cmr10", "../cmr10"},
        {"fonts/../../cmr10", "fonts/../../cmr10"},
        {"fonts/..", "fonts/.."},
        {"..", ".."},
        {"cmr10;end", "cmr10;end"},
        {"cmr10%", "cmr10%"},
        {"c\\mr10", "c\\mr10"},
        {"cm\"r10", "cm\"r10"},
        {"cm r10", "cm r10"},
        {"cm\tr10", "cm\\x09r10"},
        {"cmr10\nmessage", "cmr10\\x0amessage"},
        {"cmr10\x7f", "cmr10\\x7f"},
        {"\x1b[2J", "\\x1b[2J"},
    };
    for (const auto& [font, shown] : cases) {
        SCOPED_TRACE(shown);
        installation install;
        const std::string message = "Unsafe font name refused: " + shown + "\n";
        EXPECT_EQ(outcome_of(install.smith({font, "300", "300", "1", "m"})), (outcome{"", message, 1}));
        // The same font through the TFM form, which takes no other argument: both forms must
        // refuse it with the same words.
        EXPECT_EQ(outcome_of(install.smith({font}, {}, "MakeTeXTFM")), (outcome{"", message, 1}));
        EXPECT_EQ(install.recorded(), "");
        EXPECT_FALSE(file_exists(install.texmf));
    }
}

// kpathsea hands over names such as sub/x; METAFONT would write x.tfm where
// it runs, and the tree has no place for sub/ made for it.
TEST(CommandLine, FontNamesWithADirectoryPartAreRefusedBeforeAnythingRuns) {
    // None of these has a ".." part or a leading slash, which would bring the other refusal. The
    // message keeps the name as given, extension included.
    for (const std::string font : {"sub/x", "sub/x.tfm", "a/b/c"}) {
        SCOPED_TRACE(font);
        installation install;
        const std::string message = "Font names with a directory part are not made: " + font + "\n";
        EXPECT_EQ(outcome_of(install.smith({font, "300", "300", "1", "m"})), (outcome{"", message, 1}));
        EXPECT_EQ(outcome_of(install.smith({font}, {}, "MakeTeXTFM")), (outcome{"", message, 1}));
        // Started through a link called mktextfm, a single argument must be taken as a font too;
        // as the PK form it would bring the usage message instead.
        std::filesystem::create_symlink(FONTSMITH, install.bin + "/mktextfm");
        EXPECT_EQ(outcome_of(install.smith({font}, {}, install.bin + "/mktextfm")), (outcome{"", message, 1}));
        EXPECT_EQ(install.recorded(), "");
        EXPECT_FALSE(file_exists(install.texmf));
    }
}

// The mode names the PK font's directory: it must stay one name.
TEST(CommandLine, ModesThatWouldLeaveTheirDirectoryAreRefused) {
    // The font is filed under fonts/pk/MODE/, so "." would put it in pk itself and ".." one
    // directory above.
    for (const auto& [mode, shown] : {std::pair<std::string, std::string>{"..", ".."}, {".", "."}, {"a/b", "a/b"},
                                      {"../../x", "../../x"}, {"a\\b", "a\\b"}, {"lj\nfour", "lj\\x0afour"}}) {
        SCOPED_TRACE(shown);
        installation install;
        EXPECT_EQ(outcome_of(install.smith({"cmr10", "300", "300", "1", mode})),
                  (outcome{"", "Unsafe mode refused: " + shown + "\n", 1}));
        // A mode from the environment must pass the same check as one given as an argument.
        EXPECT_EQ(outcome_of(install.smith({"cmr10", "300", "300", "1"}, {{"FONTSMITH_MODE_300", mode}})),
                  (outcome{"", "Unsafe mode refused: " + shown + "\n", 1}));
        EXPECT_EQ(install.recorded(), "");
        EXPECT_FALSE(file_exists(install.texmf));
    }
}

TEST(CommandLine, ArgumentsComeThroughResponseFilesAndWildcards) {
    installation install;
    // The two words on the command line become five arguments: the response file gives cmr10, 300,
    // 300 and 1, split at spaces and line ends alike, and the wildcard gives mymode.x as the mode.
    // Unlike a font name, the mode keeps its extension.
    install.tree.write("start/args", "cmr10 300\n300 1\n");
    install.tree.write("start/mymode.x");
    auto result = install.smith({"@args", "my*.x"});
    EXPECT_EQ(outcome_of(result), (outcome{install.texmf + "/fonts/pk/mymode.x/cmr10.300pk\n", "", 0}));
    EXPECT_EQ(install.recorded_by("mf").at(1), "arg1=\\mode:=mymode.x;mag:=1;input cmr10");
}

}  // namespace
