// fontsmith applies the environment files at start-up, with the section of
// the name it was started under.
#include <gtest/gtest.h>

#include "tests/fontsmith/smith_support.h"

using namespace smith_test;

namespace {

TEST(EnvFiles, TheFontsmithSectionGivesTheModeGuess) {
    installation install;
    install.tree.write("dj.env", "TEXENV=" + install.tree.path("tex.env") + "\n[fontsmith]\nFONTSMITH_MODE_300=fromdj\n");
    install.tree.write("tex.env", "[maketextfm]\nFONTSMITH_MODE_300=wrong\n[fontsmith]\nFONTSMITH_MODE_600=texenv\n");
    auto at_300 = install.smith({"cmr10", "300", "300", "1"}, {{"DJGPP", install.tree.path("dj.env")}});
    EXPECT_EQ(outcome_of(at_300), (outcome{install.texmf + "/fonts/pk/fromdj/cmr10.300pk\n", "", 0}));
    EXPECT_EQ(install.recorded_by("mf").at(1), "arg1=\\mode:=fromdj;mag:=1;input cmr10");

    auto at_600 = install.smith({"cmr10", "600", "600", "1"},
                                {{"DJGPP", install.tree.path("dj.env")}, {"FAKE_MF_WRITES", "cmr10.600gf"}});
    EXPECT_EQ(at_600.status, 0) << at_600.err;
    // One start of mf with one argument records six lines, so the second run's lines begin at 6
    // and its arg1 is at 7.
    EXPECT_EQ(install.recorded_by("mf").at(7), "arg1=\\mode:=texenv;mag:=1;input cmr10");
}

TEST(EnvFiles, TheMakeTeXTFMSectionAppliesToTheTfmForm) {
    installation install;
    const std::string tfm = install.tree.path("tfm-from-env");
    install.tree.write("dj.env", "[maketextfm]\nMAKETEX_TFMDIR=" + tfm + "\n[fontsmith]\nMAKETEX_TFMDIR=/wrong\n");
    auto result = install.smith({"cmr10"}, {{"DJGPP", install.tree.path("dj.env")}}, install.bin + "/MakeTeXTFM");
    EXPECT_EQ(outcome_of(result), (outcome{"", "", 0}));
    EXPECT_TRUE(test_support::file_exists(tfm + "/cmr10.tfm"));
    // Nothing may be filed in the usual place besides the directory the section names.
    EXPECT_FALSE(test_support::file_exists(install.texmf + "/fonts/tfm"));
}

}  // namespace
