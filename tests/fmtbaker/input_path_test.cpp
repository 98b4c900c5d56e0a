// The input path the engine sees against kpathsea's own answer: with the
// same value and texmf.cnf, the engine must search what kpsewhich shows,
// with "." made the start directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "tests/fmtbaker/bake_support.h"

using namespace bake_test;

namespace {

std::string kpathsea_path(const installation& install, const std::string& format, const std::string& variable,
                          const std::string& value) {
    test_support::run_request request;
    request.program = KPSEWHICH;
    request.args = {"-progname=mine", "-show-path=" + format};
    request.clear_env = true;
    request.set_env = {{"TEXMFCNF", install.cnf}, {variable, value}, {"HOME", "/home/me"}};
    auto result = test_support::run(request);
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out.substr(0, result.out.find('\n'));
}

// What the engine should see for kpathsea's path `path` of the `value` set:
// its empty elements search nothing and are left out, and "." is the start
// directory; a path without "." is left as it was set.
std::string expected_for(const installation& install, const std::string& path, const std::string& value) {
    std::string rewritten;
    bool relative = false;
    std::stringstream elements(path);
    for (std::string element; std::getline(elements, element, ':');) {
        if (element.empty()) continue;
        relative = relative || element == ".";
        rewritten += (rewritten.empty() ? "" : ":") + (element == "." ? install.work : element);
    }
    return relative ? rewritten : value;
}

std::string seen(const installation& install, const std::string& variable) {
    std::smatch match;
    std::string record = install.recorded();
    if (!std::regex_search(record, match, std::regex("\n" + variable + "=([^\n]*)\n"))) return "(none)";
    return match[1];
}

TEST(InputPath, IsTheOneKpathseaWouldSearch) {
    const char* cnfs[] = {"TEXINPUTS = /cnf:.\nMFINPUTS = /mfcnf\n", "TEXINPUTS = /cnf::/cnf2\nMFINPUTS = :/mfcnf\n"};
    const char* values[] = {".::/x:", ":/a", "/a:", "/a::/b", "::", ":", "/a::/b::/c", ":/a:", ".:/a",
                            "/a//:.", "$HOME/x:", "{.,/q}:", "!!/db:."};
    for (const char* cnf : cnfs) {
        for (const char* value : values) {
            SCOPED_TRACE(std::string(cnf) + " with " + value);
            installation install(FAKE_ENGINE, cnf);
            EXPECT_EQ(error_and_status_of(install.bake({"mine", "a.tex"}, {{"TEXINPUTS", value}, {"HOME", "/home/me"}})),
                      (outcome{"", 0}));
            EXPECT_EQ(seen(install, "TEXINPUTS"),
                      expected_for(install, kpathsea_path(install, "tex", "TEXINPUTS", value), value));

            std::filesystem::remove(install.record);
            EXPECT_EQ(error_and_status_of(install.bake({"mine", "a.mf"}, {{"MFINPUTS", value}, {"HOME", "/home/me"}},
                                              "bakemf")),
                      (outcome{"", 0}));
            EXPECT_EQ(seen(install, "MFINPUTS"),
                      expected_for(install, kpathsea_path(install, "mf", "MFINPUTS", value), value));
        }
    }
}

// The start directory is a name the system gave: a '\\' that ends it is part
// of the name, and a relative element is joined below it with '/'.
TEST(InputPath, ARelativeElementIsJoinedBelowAStartDirectoryEndingInABackslash) {
    installation install(FAKE_ENGINE, "TEXINPUTS = .\n");
    const std::string start = install.work + "/w\\";
    install.tree.make_dir("work/w\\");
    EXPECT_EQ(error_and_status_of(install.bake({"mine", "a.tex"}, {{"TEXINPUTS", "lib"}}, FMTBAKER, start)),
              (outcome{"", 0}));
    EXPECT_EQ(seen(install, "TEXINPUTS"), start + "/lib");
}

}  // namespace
