// With the real METAFONT and converter: the test font made with the tests'
// own METAFONT base, and what pktype and tftopl read from the filed files.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/fontsmith/smith_support.h"

using namespace smith_test;
using test_support::file_exists;
namespace fs = std::filesystem;

namespace {

// Moves on by one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa". The callers' search texts cannot overlap themselves, so for them the result is
// the number of entries printed.
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Each test gets an installation of its own in which mf and gftopk are links to the real programs,
// with a configuration and a METAFONT base made just for it. Tests may therefore delete the tree
// or move the base without disturbing one another.
struct Engines : ::testing::Test {
    installation install;

    void SetUp() override {
        // The names have to be free before the links are made, since create_symlink fails on an
        // existing one; fs::remove merely returns false when there is nothing to remove.
        for (const char* name : {"mf", "gftopk"}) fs::remove(install.bin + "/" + name);
        fs::create_symlink(MF, install.bin + "/mf");
        fs::create_symlink(GFTOPK, install.bin + "/gftopk");
        // Only this configuration: no empty element through which kpathsea
        // would add the system's, and no font-making scripts run for a
        // missing file.
        test_support::write_file(install.cnf + "/texmf.cnf",
                                 "TEXMF = " + install.texmf + "\nMFINPUTS = " + std::string(FIXTURES) +
                                     "\nMFBASES = " + install.tree.path("bases") +
                                     "\nGFFONTS = .\nFONTSMITH_MODE_600 = medres\n"
                                     "MKTEXMF = 0\nMKTEXTFM = 0\nMKTEXPK = 0\nMKTEXTEX = 0\nMKTEXFMT = 0\n");
        // The base that `mf` loads by default is mf.base.
        install.tree.make_dir("bases");
        // Runs after texmf.cnf is written, because mf finds the source of fontbase through the
        // MFINPUTS set there. It runs inside the bases directory because METAFONT writes the
        // dumped base into its current directory, as fontbase.base.
        auto dumped = tool(MF, {"-ini", "fontbase", "dump"}, install.tree.path("bases"));
        // A fatal failure here ends SetUp, and googletest then skips the test's body, so no test
        // runs without a base.
        ASSERT_EQ(dumped.status, 0) << dumped.out << dumped.err;
        fs::rename(install.tree.path("bases/fontbase.base"), install.tree.path("bases/mf.base"));
    }

    // Runs one program directly, without fontsmith. The environment is cleared because kpathsea
    // prefers a variable such as MFINPUTS from the environment to the same one in texmf.cnf; a
    // setting of the person running the tests would otherwise change what is found.
    test_support::run_result tool(const std::string& program, const names& args, const std::string& cwd) const {
        test_support::run_request request;
        request.program = program;
        request.args = args;
        request.clear_env = true;
        request.set_env = {{"PATH", install.bin}, {"TEXMFCNF", install.cnf}};
        request.cwd = cwd;
        return test_support::run(request);
    }
};

TEST_F(Engines, ThePkFontAndTheTfmFileAreFiledAndReadable) {
    struct font_case {
        names args;
        std::string pk;  // below fonts/pk
        std::string resolution;
    };
    // The arguments are font, resolution, base resolution, magnification and, when given, the
    // mode. The second case names no mode, so it depends on FONTSMITH_MODE_600 in texmf.cnf, which
    // leads to medres. In the third, 300 dpi at magnification 2 gives 600 dpi, filed under lowres
    // although the second case has the same resolution.
    const font_case cases[] = {
        {{"testfont", "300", "300", "1", "lowres"}, "lowres/testfont.300pk", "(300 dpi)"},
        {{"testfont", "600", "600", "1"}, "medres/testfont.600pk", "(600 dpi)"},
        {{"testfont", "600", "300", "2", "lowres"}, "lowres/testfont.600pk", "(600 dpi)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[3] + " " + c.pk);
        // Starts each case from an empty tree. All three need the same testfont.tfm, and one left
        // by the case before would hide that a run had filed none.
        fs::remove_all(install.texmf);
        auto result = install.smith(c.args);
        const std::string pk = install.texmf + "/fonts/pk/" + c.pk;
        // Standard output must hold the PK file's path and a newline and nothing else; noise from
        // mf or gftopk there would fail the comparison.
        EXPECT_EQ(outcome_of(result), (outcome{pk + "\n", "", 0}));
        EXPECT_EQ(install.listing("texmf/fonts/tmp"), names{}) << "nothing left in the work directory";

        auto pktype = tool(PKTYPE, {pk}, install.start);
        EXPECT_EQ(pktype.status, 0) << pktype.err;
        EXPECT_NE(pktype.out.find("Resolution: horizontal = "), std::string::npos) << pktype.out;
        EXPECT_NE(pktype.out.find(c.resolution), std::string::npos);
        // One "Character = " is counted for each character in the PK file. The same 64 are
        // expected from the TFM file below, so a character lost in either file shows.
        EXPECT_EQ(count_of(pktype.out, "Character = "), 64u);

        auto tftopl = tool(TFTOPL, {install.texmf + "/fonts/tfm/testfont.tfm"}, install.start);
        EXPECT_EQ(tftopl.status, 0) << tftopl.err;
        EXPECT_EQ(tftopl.err, "");
        EXPECT_NE(tftopl.out.find("(DESIGNSIZE R 10.0)"), std::string::npos) << tftopl.out;
        EXPECT_EQ(count_of(tftopl.out, "(CHARACTER "), 64u);
    }
}

// A font of some dozens of characters drawn with pens along paths, filled
// outlines, and a ligature table with kerns, as real fonts have them.
TEST_F(Engines, ARealisticFontIsMadeWholeWithItsLigaturesAndKerns) {
    auto result = install.smith({"sampler", "600", "600", "1"});
    const std::string pk = install.texmf + "/fonts/pk/medres/sampler.600pk";
    EXPECT_EQ(outcome_of(result), (outcome{pk + "\n", "", 0}));
    EXPECT_EQ(install.listing("texmf/fonts/tmp"), names{});
    auto pktype = tool(PKTYPE, {pk}, install.start);
    EXPECT_EQ(pktype.status, 0) << pktype.err;
    EXPECT_EQ(count_of(pktype.out, "Character = "), 40u);
    EXPECT_NE(pktype.out.find("(600 dpi)"), std::string::npos);

    auto tftopl = tool(TFTOPL, {install.texmf + "/fonts/tfm/sampler.tfm"}, install.start);
    EXPECT_EQ(tftopl.status, 0) << tftopl.err;
    EXPECT_EQ(count_of(tftopl.out, "(CHARACTER "), 40u);
    // Compared as one piece of tftopl's output, so order and indentation count. O marks an octal
    // code: f followed by f gives 13, and 13 followed by i gives 16, which is how three letters
    // become one ligature in two steps. The kerns are not round because a TFM file stores
    // dimensions as multiples of 2^-20 of the design size.
    const std::string ligatures = "(LIGTABLE\n"
                                  "   (LABEL C f)\n"
                                  "   (LIG C f O 13)\n"
                                  "   (LIG C i O 14)\n"
                                  "   (LIG C l O 15)\n"
                                  "   (STOP)\n"
                                  "   (LABEL O 13)\n"
                                  "   (LIG C i O 16)\n"
                                  "   (STOP)\n"
                                  "   (LABEL C v)\n"
                                  "   (KRN C a R -0.039999)\n"
                                  "   (KRN C o R -0.030001)\n";
    EXPECT_NE(tftopl.out.find(ligatures), std::string::npos) << tftopl.out;
}

TEST_F(Engines, MakeTeXTFMFilesOnlyTheTfmFile) {
    // Started under the name MakeTeXTFM, the program takes the font's name alone and prints no
    // path. The listing below also proves that no fonts/pk directory was made; fonts/tmp stays,
    // but empty.
    auto result = install.smith({"testfont"}, {}, install.bin + "/MakeTeXTFM");
    EXPECT_EQ(outcome_of(result), (outcome{"", "", 0}));
    EXPECT_EQ(install.listing("texmf"), (names{"fonts", "fonts/tfm", "fonts/tfm/testfont.tfm", "fonts/tmp"}));
    auto tftopl = tool(TFTOPL, {install.texmf + "/fonts/tfm/testfont.tfm"}, install.start);
    EXPECT_EQ(tftopl.status, 0) << tftopl.err;
    EXPECT_EQ(count_of(tftopl.out, "(CHARACTER "), 64u);
}

// METAFONT that met an error still writes the font in batch mode, and ends
// with status 1: the font is not filed, also when the program was started
// with the child signal ignored (bash passes that on; dash does not).
TEST_F(Engines, AFontWithErrorsIsNotFiledWhateverTheChildSignalWasAtStart) {
    // bash puts FONTSMITH in $0 and the remaining arguments in "$@". An ignored signal stays
    // ignored across exec, and while SIGCHLD is ignored the system discards the status of ended
    // children, so a plain wait could not learn that mf ended with 1. Both starts must give the
    // same outcome.
    for (const char* start : {"exec \"$0\" \"$@\"", "trap '' CHLD; exec \"$0\" \"$@\""}) {
        SCOPED_TRACE(start);
        fs::remove_all(install.texmf);
        test_support::run_request request;
        request.program = "/bin/bash";
        request.args = {"-c", start, FONTSMITH, "faulty", "300", "300", "1", "lowres"};
        request.clear_env = true;
        request.set_env = {{"PATH", install.bin}, {"TEXMFCNF", install.cnf}};
        request.cwd = install.start;
        auto result = test_support::run(request);
        // Not even the directories for the PK and TFM files may appear, although mf has written
        // its font by the time it ends.
        EXPECT_FALSE(file_exists(install.texmf + "/fonts/pk"));
        EXPECT_FALSE(file_exists(install.texmf + "/fonts/tfm"));
        EXPECT_EQ(install.listing("texmf/fonts/tmp"), names{});
        EXPECT_EQ(outcome_of(result),
                  (outcome{"", "mf failed with status 1:\n! a fault of the font's own.\n<to be read again>\n", 1}));
    }
}

// Mistakes a new user makes: each failed run says which program failed and
// why, in that program's own words, and leaves nothing in the tree.
TEST_F(Engines, AFailedRunSaysWhyInTheProgramsOwnWordsAndLeavesNothing) {
    struct mistake {
        const char* what;
        names args;
        std::map<std::string, std::string> env;
        bool without_base;
        std::string err;
    };
    // The first three fail in mf, the last only in gftopk: GFFONTS from the environment overrides
    // the "." of texmf.cnf, so the GF file that mf has just made is not found. By then a TFM file
    // exists as well, and the listing check shows that it is not filed either.
    const mistake cases[] = {
        {"a misspelt font", {"testfnt", "300", "300", "1", "lowres"}, {}, false,
         "mf failed with status 1:\n! I can't find file `testfnt'.\n<*> \\mode:=lowres;mag:=1;input testfnt\n"},
        {"a mode the base does not know", {"testfont", "300", "300", "1", "lowrez"}, {}, false,
         "mf failed with status 1:\n! Improper subscript has been replaced by zero.\n"
         "mode_setup->pixels_per_inch:=mode_dpi[mode]\n"},
        {"no base", {"testfont", "300", "300", "1", "lowres"}, {}, true,
         "mf failed with status 1:\nI can't find the base file `mf.base'!\n"},
        {"GF files not searched where they are made", {"testfont", "300", "300", "1", "lowres"},
         {{"GFFONTS", install.tree.path("nowhere")}}, false,
         "gftopk failed with status 1:\ngftopk: fatal: gf file `testfont.300gf' not found.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(install.texmf);
        // Moves the base out of the directory that MFBASES names, and back right after the run,
        // before anything is checked, so that the cases that follow find it again.
        if (c.without_base) fs::rename(install.tree.path("bases/mf.base"), install.tree.path("mf.base"));
        auto result = install.smith(c.args, c.env);
        if (c.without_base) fs::rename(install.tree.path("mf.base"), install.tree.path("bases/mf.base"));
        EXPECT_EQ(outcome_of(result), (outcome{"", c.err, 1}));
        EXPECT_EQ(install.listing("texmf"), (names{"fonts", "fonts/tmp"})) << "nothing filed, nothing left";
    }
}

// Kept on request, the run's directory is named, and is there to look at.
TEST_F(Engines, AFailedRunsDirectoryIsKeptWhenTheUserAsks) {
    auto result = install.smith({"testfnt", "300", "300", "1", "lowres"}, {{"FONTSMITH_KEEP_FAILED", "1"}});
    // The run directory's name differs from run to run, so it is read from the listing and then
    // put into the expected message. The indexes below rely on the directory coming first,
    // followed by its contents in name order.
    names left = install.listing("texmf/fonts/tmp");
    // Must be fatal, since the lines below index three entries.
    ASSERT_EQ(left.size(), 3u) << ::testing::PrintToString(left);
    EXPECT_EQ(outcome_of(result), (outcome{"", "mf failed with status 1; what it left is in " + install.texmf +
                                                   "/fonts/tmp/" + left[0] +
                                                   ":\n! I can't find file `testfnt'.\n"
                                                   "<*> \\mode:=lowres;mag:=1;input testfnt\n",
                                           1}));
    EXPECT_EQ(left[1], left[0] + "/mf-terminal");
    // The log is called mfput because METAFONT takes its job name from the first input file, and
    // here none could be opened.
    EXPECT_EQ(left[2], left[0] + "/mfput.log");
    // Set to 0 or empty, it asks for nothing.
    for (const char* value : {"0", ""}) {
        // Clears away the directory kept by the first run, which the listing would otherwise still
        // show.
        fs::remove_all(install.texmf);
        auto not_kept = install.smith({"testfnt", "300", "300", "1", "lowres"}, {{"FONTSMITH_KEEP_FAILED", value}});
        EXPECT_EQ(not_kept.status, 1);
        EXPECT_EQ(install.listing("texmf/fonts/tmp"), names{}) << value;
    }
}

}  // namespace
