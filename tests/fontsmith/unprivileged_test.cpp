// With TEXMF defined nowhere the tree's directories are /fonts/tmp,
// /fonts/pk and /fonts/tfm. Run as a user who cannot create them at the
// machine's root, fontsmith works in the directory it was started in, keeps
// the PK font there and ends with status 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/fontsmith/smith_support.h"

using namespace smith_test;
namespace fs = std::filesystem;

namespace {

TEST(Unprivileged, WithTexmfUndefinedTheStartDirectoryServesAsWorkDirectory) {
    if (fs::exists("/fonts")) GTEST_SKIP() << "/fonts exists on this machine";
    installation install("", false);
    test_support::run_request request;
    // Root may write at the machine's root, so the run drops to nobody there.
    request.program = FONTSMITH;
    request.unprivileged = true;
    if (geteuid() == 0) {
        // Copies inside the tree, where that user may run them whatever the
        // build directory allows.
        for (const char* name : {"mf", "gftopk"}) {
            fs::remove(install.bin + "/" + name);
            fs::copy_file(FAKE_FONT_PROGRAM, install.bin + "/" + name);
        }
        request.program = install.bin + "/fontsmith";
        fs::copy_file(FONTSMITH, request.program);
    }
    ASSERT_EQ(chmod(install.tree.root.c_str(), 0755), 0);
    ASSERT_EQ(chmod(install.start.c_str(), 0777), 0);
    install.tree.write("record");
    ASSERT_EQ(chmod(install.record.c_str(), 0666), 0);
    for (const char* arg : {"cmr10", "300", "300", "1", "ljfour"}) request.args.push_back(arg);
    request.clear_env = true;
    request.set_env = {{"PATH", install.bin}, {"TEXMFCNF", install.cnf}, {"FAKE_RECORD", install.record}};
    request.cwd = install.start;

    auto result = test_support::run(request);
    EXPECT_EQ(outcome_of(result), (outcome{"", "", 1}));
    EXPECT_FALSE(fs::exists("/fonts"));
    names left = install.listing("start");
    ASSERT_EQ(left.size(), 2u) << ::testing::PrintToString(left);
    EXPECT_TRUE(std::regex_match(left[0], std::regex("fontsmith-[a-z0-9]{6}"))) << left[0];
    EXPECT_EQ(left[1], left[0] + "/cmr10.300pk") << "the PK font kept, the TFM file removed";
    EXPECT_EQ(install.recorded_by("mf").at(2), "cwd=" + install.start + "/" + left[0]);
}

}  // namespace
