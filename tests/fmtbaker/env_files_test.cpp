// fmtbaker applies the environment files at start-up, with the section of
// the name it was started under, and the engine inherits what they set.
#include <gtest/gtest.h>

#include "tests/fmtbaker/bake_support.h"

using namespace bake_test;

namespace {

TEST(EnvFiles, TheSectionOfTheStartedNameReachesTheEngine) {
    struct section_case {
        std::string argv0;
        names args;
        std::string seen;  // with @ for the start directory
    };
    const section_case cases[] = {
        {"bakemf", {"mybase", "a.mf"}, "\nTEXINPUTS=/all\nMFINPUTS=@:/bakemf\n"},
        {FMTBAKER, {"mine", "a.tex"}, "\nTEXINPUTS=/baketex\nMFINPUTS=/texenv\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv0);
        installation install;
        install.tree.write("dj.env", "TEXINPUTS=/all\nMFINPUTS=/all\nTEXENV=" + install.tree.path("tex.env") +
                                         "\n[bakemf]\nMFINPUTS=.:/bakemf\n[baketex]\nTEXINPUTS=/baketex\n");
        install.tree.write("tex.env", "[baketex]\nMFINPUTS=/texenv\n");
        auto result = install.bake(c.args, {{"DJGPP", install.tree.path("dj.env")}}, c.argv0);
        EXPECT_EQ(error_and_status_of(result), (outcome{"", 0}));
        std::string seen = c.seen;
        if (std::size_t at = seen.find('@'); at != std::string::npos) seen.replace(at, 1, install.work);
        EXPECT_NE(install.recorded().find(seen), std::string::npos) << install.recorded();
    }
}

}  // namespace
