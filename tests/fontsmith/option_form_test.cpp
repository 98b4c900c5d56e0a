// kpathsea's option form mapped onto the positional form, and the directory
// a filed font is listed under in ls-R.
#include <gtest/gtest.h>

#include "fontsmith/filename_database.h"
#include "fontsmith/job.h"

namespace {

using args = std::vector<std::string>;

TEST(OptionForm, MapsOntoThePositionalForm) {
    struct row {
        args given;
        std::optional<args> positional;
    };
    const row rows[] = {
        {{"pk", "--mfmode", "ljfour", "--bdpi", "600", "--mag", "1+0/600", "--dpi", "600", "cmr10"},
         args{"pk", "cmr10", "600", "600", "1+0/600", "ljfour"}},
        // Any order; "/" is no mode, so there are four arguments.
        {{"pk", "--dpi", "329", "--mag", "magstep(0.5)", "--bdpi", "300", "--mfmode", "/", "cmr10"},
         args{"pk", "cmr10", "329", "300", "magstep(0.5)"}},
        // A value is whatever follows its option, empty too.
        {{"pk", "--mfmode", "", "--bdpi", "300", "--mag", "1", "--dpi", "300", "x"},
         args{"pk", "x", "300", "300", "1", ""}},
        {{"pk", "--mfmode", "m", "--bdpi", "300", "--mag", "1", "cmr10"}, std::nullopt},                   // missing
        {{"pk", "--mfmode", "m", "--mfmode", "m", "--bdpi", "300", "--mag", "1", "--dpi", "300", "cmr10"},  // repeated
         std::nullopt},
        {{"pk", "--mode", "m", "--bdpi", "300", "--mag", "1", "--dpi", "300", "cmr10"}, std::nullopt},  // unknown
        {{"pk", "--mfmode", "m", "--bdpi", "300", "--mag", "1", "--dpi"}, std::nullopt},             // no value
        {{"pk", "--mfmode", "m", "--bdpi", "300", "--mag", "1", "--dpi", "300", "cmr10", "x"}, std::nullopt},  // stray
        {{"pk", "--mfmode", "m", "--bdpi", "300", "--mag", "1", "--dpi", "300"}, std::nullopt},          // no FONT
        {{"pk", "--mfmode", "m", "--bdpi", "300", "cmr10", "--mag", "1", "--dpi", "300"}, std::nullopt},  // FONT early
    };
    for (const row& r : rows) {
        EXPECT_EQ(from_option_form(r.given), r.positional) << ::testing::PrintToString(r.given);
    }
}

TEST(FilenameDatabase, DirectoriesAreAbsoluteAsHeadersTakeThem) {
    struct row {
        const char* path;
        const char* directory;
    };
    const row rows[] = {
        {"/t/texmf/fonts/pk/cmr10.300pk", "/t/texmf/fonts/pk"},
        {"/t/texmf//fonts/pk//cmr10.300pk", "/t/texmf/fonts/pk"},
        {"\\t\\texmf\\fonts\\tfm\\cmr10.tfm", "/t/texmf/fonts/tfm"},
        {"texmf/fonts/tfm/cmr10.tfm", "/work/tmp/texmf/fonts/tfm"},
        {"../fonts/pk/cmr10.300pk", "/work/tmp/../fonts/pk"},
        {"cmr10.tfm", "/work/tmp"},
        {"/cmr10.tfm", "/"},
    };
    for (const row& r : rows) EXPECT_EQ(database_directory(r.path, "/work/tmp/"), r.directory) << r.path;
}

}  // namespace
