// The build run with fake engines: the driver file, how the engine is
// started, the input path it sees, and where the results are filed.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/fmtbaker/bake_support.h"

using namespace bake_test;
namespace fs = std::filesystem;

namespace {

// The record of one engine run with the temporary base replaced by "tmpXXXXX".
std::string with_base_hidden(const std::string& record) {
    return std::regex_replace(record, std::regex("tmp[0-9a-f]{5}"), "tmpXXXXX");
}

std::string engine_record(const installation& install, const std::string& argv0, const std::string& stdin_text,
                          const std::string& texinputs, const std::string& mfinputs, const std::string& extension,
                          const std::string& driver) {
    return "argv0=" + argv0 + "\narg1=\\input \narg2=tmpXXXXX\ncwd=" + install.pool + "\nstdin=" + stdin_text +
           "\nTEXINPUTS=" + texinputs + "\nMFINPUTS=" + mfinputs + "\nstack=" + "(any)" +
           "\nlauncher image=ini" + (extension == ".mf" ? "mf" : "tex") + "\ndriver tmpXXXXX" + extension + ":\n" +
           driver;
}

// The record with its stack line made "(any)": only the runner tests look at it.
std::string without_stack(const std::string& record) {
    return std::regex_replace(record, std::regex("\nstack=[^\n]*"), "\nstack=(any)");
}

names pool_files(const installation& install) {
    names files;
    for (const auto& entry : fs::directory_iterator(install.pool)) files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(BuildRun, WritesTheDriverStartsTheLauncherAndFilesTheFormat) {
    installation install;
    auto result = install.bake({"mine", "plain.tex", "PLAIN.TEX", "hyphen.ltx", "dir.d/file", "sub/x.tex"});
    EXPECT_EQ(outcome_of(result), (outcome{"", 0}));
    const std::string driver =
        "\\input plain\n\\input PLAIN.TEX\n\\input hyphen.ltx\n\\input dir.d/file\n\\input sub/x\n\\dump\n";
    EXPECT_EQ(without_stack(with_base_hidden(install.recorded())),
              engine_record(install, install.bin + "/mine", "", "(unset)", "(unset)", ".tex", driver));
    EXPECT_EQ(pool_files(install), (names{"mf.pool", "mine.fmt", "mine.log", "tex.pool"}));
    EXPECT_EQ(test_support::read_file(install.pool + "/mine.fmt"), "format of " + driver);
    EXPECT_EQ(test_support::read_file(install.pool + "/mine.log"), "log of " + driver);
    EXPECT_EQ(image_name_of(install.bin + "/mine"), padded("virtex", 8));
    EXPECT_EQ(program_name_of(install.bin + "/mine"), padded("mine", 16));
}

TEST(BuildRun, MetafontWritesAnMfDriverAndFilesABase) {
    installation install;
    auto result = install.bake({"mybase", "plain.mf", "modes.mf", "local.MF"}, {}, "bakemf");
    EXPECT_EQ(outcome_of(result), (outcome{"", 0}));
    const std::string driver = "\\input plain\n\\input modes\n\\input local.MF\n\\dump\n";
    EXPECT_EQ(without_stack(with_base_hidden(install.recorded())),
              engine_record(install, install.bin + "/mybase", "", "(unset)", "(unset)", ".mf", driver));
    EXPECT_EQ(pool_files(install), (names{"mf.pool", "mybase.base", "mybase.log", "tex.pool"}));
    EXPECT_EQ(test_support::read_file(install.pool + "/mybase.base"), "format of " + driver);
    EXPECT_EQ(image_name_of(install.bin + "/mybase"), padded("virmf", 8));
}

TEST(BuildRun, QuietModeGivesTheEngineTheNullDevice) {
    struct quiet_case {
        names options;
        const char* seen;
    };
    const quiet_case cases[] = {{{}, "typed\n"}, {{"-q"}, ""}, {{"-q", "-v"}, "typed\n"}, {{"-vq"}, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        installation install;
        names args = c.options;
        args.insert(args.end(), {"mine", "a.tex"});
        EXPECT_EQ(outcome_of(install.bake(args, {}, FMTBAKER, "", "typed\n")), (outcome{"", 0}));
        EXPECT_NE(install.recorded().find(std::string("\nstdin=") + c.seen + "\nTEXINPUTS="), std::string::npos)
            << install.recorded();
    }
}

TEST(BuildRun, InputPathIsRewrittenForThePoolDirectory) {
    struct path_case {
        const char* what;
        std::optional<std::string> value;  // nullopt: unset
        std::string cnf;                  // texmf.cnf line, or none
        std::string seen;                 // with @ for the start directory
    };
    const path_case cases[] = {
        {"dot made the start directory", ".:/tex/inputs//", "", ".:@:/tex/inputs//"},
        {"other dot forms stay", "./:.//:/a:..", "", ".:./:.//:/a:.."},
        {"unset: from texmf.cnf", std::nullopt, "TEXINPUTS = ./x:.", ".:./x:@"},
        {"unset and not in texmf.cnf", std::nullopt, "", "(unset)"},
        {"the environment wins", "/env", "TEXINPUTS = /cnf", ".:/env"},
        {"variables expanded", "$PART/x:${PART}y", "PART = /p", ".:/p/x:/py"},
        {"empty: the pool directory alone", "", "TEXINPUTS = /cnf:.", "."},
        {"empty and not in texmf.cnf", "", "", "."},
        {"a trailing empty element takes the texmf.cnf value", ".:/my/dir:", "TEXINPUTS = /cnf:.",
         ".:@:/my/dir:/cnf:@"},
        {"a leading one", ":/my/dir", "TEXINPUTS = /cnf", ".:/cnf:/my/dir"},
        {"a double separator", "/a::/b", "TEXINPUTS = /cnf", ".:/a:/cnf:/b"},
        {"without a texmf.cnf value it stays for the engine", "/a::/b:", "", ".:/a::/b:"},
        {"texmf.cnf's own empty element stays", "/a:", "TEXINPUTS = /cnf:", ".:/a:/cnf:"},
        {"unset, texmf.cnf with an empty element", std::nullopt, "TEXINPUTS = :/cnf", ".::/cnf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installation install(FAKE_ENGINE, c.cnf + "\n");
        std::map<std::string, std::string> env;
        if (c.value) env["TEXINPUTS"] = *c.value;
        EXPECT_EQ(outcome_of(install.bake({"mine", "a.tex"}, env)), (outcome{"", 0}));
        std::string seen = std::regex_replace(c.seen, std::regex("@"), install.work);
        EXPECT_NE(install.recorded().find("\nTEXINPUTS=" + seen + "\nMFINPUTS=(unset)\n"), std::string::npos)
            << install.recorded();
    }
}

TEST(BuildRun, MetafontRewritesMfinputs) {
    installation install;
    EXPECT_EQ(outcome_of(install.bake({"mybase", "a.mf"}, {{"MFINPUTS", ".:/m"}, {"TEXINPUTS", ".:/t"}}, "bakemf")),
              (outcome{"", 0}));
    EXPECT_NE(install.recorded().find("\nTEXINPUTS=.:/t\nMFINPUTS=.:" + install.work + ":/m\n"), std::string::npos)
        << install.recorded();
}

TEST(BuildRun, OutcomeDecidesWhatIsFiled) {
    struct outcome_case {
        const char* mode;
        int status;
        const char* format;  // pool/mine.fmt afterwards
    };
    const std::string driver = "\\input a\n\\dump\n";
    const outcome_case cases[] = {
        {"dump", 0, "format of \\input a\n\\dump\n"},
        {"fail", 1, "old format"},
        // The engine ended without dumping: no format to file, so no success.
        {"no-dump", 1, "old format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        installation install;
        install.tree.write("pool/mine.fmt", "old format");
        install.tree.write("pool/mine.log", "old log");
        EXPECT_EQ(outcome_of(install.bake({"mine", "a.tex"}, {{"FAKE_MODE", c.mode}})), (outcome{"", c.status}));
        EXPECT_EQ(test_support::read_file(install.pool + "/mine.fmt"), c.format);
        EXPECT_EQ(test_support::read_file(install.pool + "/mine.log"), "log of " + driver);
        EXPECT_EQ(pool_files(install), (names{"mf.pool", "mine.fmt", "mine.log", "tex.pool"}));
        EXPECT_EQ(image_name_of(install.bin + "/mine"), padded("virtex", 8));
    }
}

TEST(BuildRun, EngineSearchDecidesWhereTheLauncherGoes) {
    struct search_case {
        const char* what;
        std::string path;       // with @ for bin/
        bool engines_in_work;   // links to the engines in the start directory
        std::string launcher;   // relative to the root
    };
    const search_case cases[] = {
        {"empty elements are skipped", "::@::", false, "bin/mine"},
        {"the first directory holding the engine", "/nonexistent:@", false, "bin/mine"},
        {"the current directory comes first", "@", true, "work/mine"},
        {"found in the current directory alone", "/nonexistent", true, "work/mine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installation install;
        if (c.engines_in_work) {
            for (const char* name : {"initex", "virtex"}) fs::create_symlink(FAKE_ENGINE, install.work + "/" + name);
        }
        std::string path = std::regex_replace(c.path, std::regex("@"), install.bin);
        EXPECT_EQ(outcome_of(install.bake({"mine", "a.tex"}, {{"PATH", path}})), (outcome{"", 0}));
        std::string launcher = install.tree.path(c.launcher);
        EXPECT_EQ(image_name_of(launcher), padded("virtex", 8));
        EXPECT_NE(install.recorded().find("argv0=" + launcher + "\n"), std::string::npos) << install.recorded();
    }
}

// With a relative PATH element the launcher's path is relative too: from the
// pool directory it cannot be started, and only because the start directory
// is back afterwards is the launcher re-pointed at the vir engine.
TEST(BuildRun, TheStartDirectoryIsBackAfterTheRun) {
    installation install;
    EXPECT_EQ(outcome_of(install.bake({"mine", "a.tex"}, {{"PATH", "bin"}}, FMTBAKER, install.tree.root)),
              (outcome{"", 1}));
    EXPECT_EQ(image_name_of(install.bin + "/mine"), padded("virtex", 8));
    EXPECT_EQ(pool_files(install), (names{"mf.pool", "tex.pool"}));
}

TEST(BuildRun, TwoBuildsAtOnceInOnePoolDirectoryBothSucceed) {
    installation install;
    install.tree.make_dir("meet");
    auto build = [&](const std::string& name, const std::string& input) {
        return install.bake({name, input}, {{"FAKE_RENDEZVOUS", install.tree.path("meet")},
                                            {"FAKE_RECORD", install.tree.path("record." + name)}});
    };
    auto one = std::async(std::launch::async, build, "one", "a.tex");
    auto two = std::async(std::launch::async, build, "two", "b.tex");
    EXPECT_EQ(outcome_of(one.get()), (outcome{"", 0}));
    EXPECT_EQ(outcome_of(two.get()), (outcome{"", 0}));
    EXPECT_EQ(test_support::read_file(install.pool + "/one.fmt"), "format of \\input a\n\\dump\n");
    EXPECT_EQ(test_support::read_file(install.pool + "/two.fmt"), "format of \\input b\n\\dump\n");
    EXPECT_EQ(test_support::read_file(install.pool + "/one.log"), "log of \\input a\n\\dump\n");
    EXPECT_EQ(test_support::read_file(install.pool + "/two.log"), "log of \\input b\n\\dump\n");
    EXPECT_EQ(pool_files(install), (names{"mf.pool", "one.fmt", "one.log", "tex.pool", "two.fmt", "two.log"}));
}

// Root may write anywhere, so the program runs as an unprivileged user.
TEST(BuildRun, APoolDirectoryThatIsNotWritable) {
    installation install;
    std::vector<std::string> command;
    std::string program = FMTBAKER;
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "running as root without setpriv";
        program = install.tree.path("prog/fmtbaker");
        fs::create_directories(install.tree.path("prog"));
        fs::copy_file(FMTBAKER, program);
        // The build tree may be closed to other users: no links into it.
        for (const char* engine : {"initex", "virtex"}) {
            fs::remove(install.bin + "/" + engine);
            fs::copy_file(FAKE_ENGINE, install.bin + "/" + engine);
        }
        command = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", program};
        ASSERT_EQ(chown(install.bin.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(install.work.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(install.tree.root.c_str(), 0755), 0);
    ASSERT_EQ(chmod(install.pool.c_str(), 0555), 0);

    test_support::run_request request;
    request.program = command.empty() ? program : "/usr/bin/setpriv";
    request.args = command;
    request.args.insert(request.args.end(), {"mine", "a.tex"});
    request.argv0 = command.empty() ? program : "setpriv";
    request.clear_env = true;
    request.set_env = {{"PATH", install.bin}, {"TEXMFCNF", install.cnf}, {"FAKE_RECORD", install.record}};
    request.cwd = install.work;
    EXPECT_EQ(outcome_of(test_support::run(request)), (outcome{"cannot open temporary file.\n", 1}));
    EXPECT_EQ(install.recorded(), "") << "no engine ran";
    EXPECT_EQ(image_name_of(install.bin + "/mine"), padded("virtex", 8));
    EXPECT_EQ(pool_files(install), (names{"mf.pool", "tex.pool"}));
}

}  // namespace
