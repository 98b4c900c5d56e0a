// The build run with fake engines: the driver file, how the engine is
// started, the input path it sees, and where the results are filed.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <regex>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/fmtbaker/bake_support.h"

using namespace bake_test;
namespace fs = std::filesystem;

namespace {

// The record of one engine run with the build's own directory replaced by
// "tmpDDDDDD" and the driver's temporary base by "tmpXXXXX".
std::string with_base_hidden(const std::string& record) {
    // The six-character names must go first: the second pattern would otherwise eat the start of a
    // directory name such as tmpab12cd and leave tmpXXXXXd. The word boundary keeps this pattern
    // off the five-digit names, and the capital D's it puts in are not matched by the lower-case
    // hex pattern.
    std::string hidden = std::regex_replace(record, std::regex("tmp[A-Za-z0-9]{6}\\b"), "tmpDDDDDD");
    return std::regex_replace(hidden, std::regex("tmp[0-9a-f]{5}"), "tmpXXXXX");
}

// A first build: while the engine runs, the format's own launcher does not
// exist yet; the engine is started through a temporary one beside it.
std::string engine_record(const installation& install, const std::string& argv0, const std::string& stdin_text,
                          const std::string& texinputs, const std::string& mfinputs, const std::string& extension,
                          const std::string& driver) {
    std::string base_name = argv0.substr(argv0.rfind('/') + 1);
    return "argv0=" + argv0 + "\narg1=-jobname=" + base_name + "\narg2=-output-directory=." +
           "\narg3=\\input \narg4=./tmpXXXXX\ncwd=" + install.pool + "/tmpDDDDDD\nstdin=" + stdin_text +
           "\nTEXINPUTS=" + texinputs + "\nMFINPUTS=" + mfinputs + "\nstack=" + "(any)" +
           "\nbeside the launcher=inimf initex " + base_name + ".tmpXXXXX virmf virtex\ndriver ./tmpXXXXX" +
           extension +
           ":\n" + driver;
}

// The record with its stack line made "(any)": only the runner tests look at it.
std::string without_stack(const std::string& record) {
    // The match stops at the line end, so the other lines of the record are still compared
    // exactly. The "(any)" must be the same text that engine_record() writes.
    return std::regex_replace(record, std::regex("\nstack=[^\n]*"), "\nstack=(any)");
}

// ".:.:" ... with `count` elements.
std::string many_dots(int count) {
    // The loop starts at 1 because the first dot is already there: a count of 3 gives ".:.:.",
    // which is five characters.
    std::string list = ".";
    for (int i = 1; i < count; ++i) list += ":.";
    return list;
}

// Subdirectories are listed too, so a build directory left behind in pool/ shows up as an extra
// name.
names pool_files(const installation& install) {
    names files;
    for (const auto& entry : fs::directory_iterator(install.pool)) files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(BuildRun, WritesTheDriverStartsTheLauncherAndFilesTheFormat) {
    installation install;
    auto result = install.bake({"mine", "plain.tex", "PLAIN.TEX", "hyphen.ltx", "dir.d/file", "sub/x.tex"},
                               {{"FAKE_SAY", "the engine speaks\n"}});
    EXPECT_EQ(error_and_status_of(result), (outcome{"", 0}));
    EXPECT_EQ(result.out, "the engine speaks\n") << "the engine's output, and nothing of fmtbaker's";
    // Only a lower-case .tex at the end is dropped. PLAIN.TEX and hyphen.ltx keep their endings,
    // and the dot in dir.d/file is no extension of the file. "mine", the first argument, names the
    // format and is not an input.
    const std::string driver =
        "\\input plain\n\\input PLAIN.TEX\n\\input hyphen.ltx\n\\input dir.d/file\n\\input sub/x\n\\dump\n";
    EXPECT_EQ(without_stack(with_base_hidden(install.recorded())),
              engine_record(install, install.bin + "/mine", "", "(unset)", "(unset)", ".tex", driver));
    EXPECT_EQ(pool_files(install), (names{"mf.pool", "mine.fmt", "mine.log", "tex.pool"}));
    // The fake engine copies the driver into its output, so the text proves that the filed format
    // comes from this very run.
    EXPECT_EQ(test_support::read_file(install.pool + "/mine.fmt"), "format of " + driver);
    EXPECT_EQ(test_support::read_file(install.pool + "/mine.log"), "log of " + driver);
    EXPECT_EQ(image_name_of(install.bin + "/mine"), padded("virtex", 8));
    EXPECT_EQ(program_name_of(install.bin + "/mine"), padded("mine", 16));
    // The whole tree is compared: this catches a temporary launcher left in bin/ and stray files
    // in work/, which pool_files() cannot see.
    EXPECT_EQ(install.listing(), (names{"bin", "bin/inimf", "bin/initex", "bin/mine", "bin/virmf", "bin/virtex", "cnf",
                                        "cnf/texmf.cnf", "pool", "pool/mf.pool", "pool/mine.fmt", "pool/mine.log",
                                        "pool/tex.pool", "record", "work"}));
}

// A rebuild runs while the old launcher stays the format's command.
TEST(BuildRun, TheFormatsCommandNeverStartsTheIniEngine) {
    installation install;
    EXPECT_EQ(error_and_status_of(install.bake({"mine", "a.tex"})), (outcome{"", 0}));
    std::string first = launcher_bytes(install.bin + "/mine");
    // Starts the record afresh, so what is found below can only come from the rebuild.
    std::filesystem::remove(install.record);
    EXPECT_EQ(error_and_status_of(install.bake({"-s", "1M", "mine", "a.tex"})), (outcome{"", 0}));
    // While the ini engine is running, the launcher already in place still names virtex. The line
    // is absent from the record of a first build, when there is no such launcher yet.
    EXPECT_NE(install.recorded().find("\nlauncher image=virtex\n"), std::string::npos) << install.recorded();
    // 1M is 1024 * 1024 bytes, so the rebuild did replace the launcher in the end.
    EXPECT_EQ(minimum_stack_of(install.bin + "/mine"), 1048576u);
    EXPECT_EQ(image_name_of(install.bin + "/mine"), padded("virtex", 8));
}

TEST(BuildRun, MetafontWritesAnMfDriverAndFilesABase) {
    installation install;
    // The invocation name alone selects METAFONT; no option says so.
    auto result = install.bake({"mybase", "plain.mf", "modes.mf", "local.MF"}, {}, "bakemf");
    EXPECT_EQ(error_and_status_of(result), (outcome{"", 0}));
    // The rule for endings is the same as for TeX, with .mf in place of .tex: local.MF stays as it
    // is.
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
    // The last of -q and -v wins, whether they come as separate words or joined in one: "-q -v"
    // lets the typed line through, while "-vq" ends quiet and the engine reads nothing.
    const quiet_case cases[] = {{{}, "typed\n"}, {{"-q"}, ""}, {{"-q", "-v"}, "typed\n"}, {{"-vq"}, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        installation install;
        names args = c.options;
        args.insert(args.end(), {"mine", "a.tex"});
        EXPECT_EQ(error_and_status_of(install.bake(args, {}, FMTBAKER, "", "typed\n")), (outcome{"", 0}));
        // The text is pinned on both sides. Looking for "stdin=" alone would also match a run that
        // had read the typed line, so the quiet cases would prove nothing.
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
        {"dot made the start directory", ".:/tex/inputs//", "", "@:/tex/inputs//"},
        {"every relative element is taken from the start directory", "./:.//:/a:..:lib:lib//:./lib:../up",
         "", "@/:@//:/a:@/..:@/lib:@/lib//:@/lib:@/../up"},
        {"database-only elements too", "!!lib:!!/abs:!!.", "", "!!@/lib:!!/abs:!!@"},
        {"unset: from texmf.cnf", std::nullopt, "TEXINPUTS = ./x:.", "@/x:@"},
        {"unset and not in texmf.cnf", std::nullopt, "", "(unset)"},
        // Without a relative element the engine reads the same path itself.
        {"the environment wins", "/env", "TEXINPUTS = /cnf", "/env"},
        {"the environment wins, with a relative element", "/env:.", "TEXINPUTS = /cnf", "/env:@"},
        {"variables expanded", "$PART/x:${PART}y:.", "PART = /p", "/p/x:/py:@"},
        {"empty: the texmf.cnf value", "", "TEXINPUTS = /cnf:.", "/cnf:@"},
        {"empty and not in texmf.cnf", "", "", ""},
        {"a trailing empty element takes the texmf.cnf value", ".:/my/dir:", "TEXINPUTS = /cnf:.",
         "@:/my/dir:/cnf:@"},
        {"a leading one", ":/my/dir:.", "TEXINPUTS = /cnf", "/cnf:/my/dir:@"},
        {"a double separator", "/a::/b:.", "TEXINPUTS = /cnf", "/a:/cnf:/b:@"},
        {"one empty element only, the trailing before a double one", ".::/x:", "TEXINPUTS = /cnf:.",
         "@:/x:/cnf:@"},
        {"braces expanded", "{.,/b}", "", "@:/b"},
        {"the job's own value in texmf.cnf", std::nullopt, "TEXINPUTS = /cnf\nTEXINPUTS.mine = /mine:.",
         "/mine:@"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installation install(FAKE_ENGINE, c.cnf + "\n");
        std::map<std::string, std::string> env;
        if (c.value) env["TEXINPUTS"] = *c.value;
        EXPECT_EQ(error_and_status_of(install.bake({"mine", "a.tex"}, env)), (outcome{"", 0}));
        std::string seen = std::regex_replace(c.seen, std::regex("@"), install.work);
        EXPECT_NE(install.recorded().find("\nTEXINPUTS=" + seen + "\nMFINPUTS=(unset)\n"), std::string::npos)
            << install.recorded();
    }
}

TEST(BuildRun, MetafontRewritesMfinputs) {
    installation install;
    EXPECT_EQ(error_and_status_of(install.bake({"mybase", "a.mf"}, {{"MFINPUTS", ".:/m"}, {"TEXINPUTS", ".:/t"}}, "bakemf")),
              (outcome{"", 0}));
    EXPECT_NE(install.recorded().find("\nTEXINPUTS=.:/t\nMFINPUTS=" + install.work + ":/m\n"), std::string::npos)
        << install.recorded();
}

TEST(BuildRun, OutcomeDecidesWhatIsFiled) {
    struct outcome_case {
        const char* mode;
        int status;
        const char* format;  // pool/mine.fmt afterwards
        std::string err;     // @ for bin/, % for pool/
    };
    const std::string driver = "\\input a\n\\dump\n";
    // The engine's own last line names the build's directory, which is gone.
    const outcome_case cases[] = {
        {"dump", 0, "format of \\input a\n\\dump\n", ""},
        {"fail", 1, "old format", "The log is in %/mine.log.\n"},
        // The engine ended without dumping: no format to file, so no success.
        {"no-dump", 1, "old format", "@/initex: ended without writing mine.fmt.\nThe log is in %/mine.log.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        installation install;
        install.tree.write("pool/mine.fmt", "old format");
        install.tree.write("pool/mine.log", "old log");
        std::string err = std::regex_replace(std::regex_replace(c.err, std::regex("@"), install.bin),
                                             std::regex("%"), install.pool);
        EXPECT_EQ(error_and_status_of(install.bake({"mine", "a.tex"}, {{"FAKE_MODE", c.mode}})),
                  (outcome{err, c.status}));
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
    // The current directory is searched even when PATH does not name it, and before PATH: with
    // engines in both places the launcher goes to work/, not bin/. In each case it lands in the
    // directory where the engines were found.
    const search_case cases[] = {
        {"the first directory holding the engine", "/nonexistent:@", false, "bin/mine"},
        {"the current directory comes first", "@", true, "work/mine"},
        {"found in the current directory alone", "/nonexistent", true, "work/mine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installation install;
        if (c.engines_in_work) {
            // Two links are enough, since a TeX build looks for initex and virtex only.
            for (const char* name : {"initex", "virtex"}) fs::create_symlink(FAKE_ENGINE, install.work + "/" + name);
        }
        std::string path = std::regex_replace(c.path, std::regex("@"), install.bin);
        EXPECT_EQ(error_and_status_of(install.bake({"mine", "a.tex"}, {{"PATH", path}})), (outcome{"", 0}));
        std::string launcher = install.tree.path(c.launcher);
        EXPECT_EQ(image_name_of(launcher), padded("virtex", 8));
        EXPECT_NE(install.recorded().find("argv0=" + launcher + "\n"), std::string::npos) << install.recorded();
    }
}

// The build runs in the pool directory: engines found along a relative PATH
// element are taken from the start directory.
TEST(BuildRun, RelativePathElementsAreTakenFromTheStartDirectory) {
    for (const char* path : {"bin", "./bin", "nonexistent:bin"}) {
        SCOPED_TRACE(path);
        installation install;
        // The program starts in the tree's root, so "bin" here means the installation's bin/.
        EXPECT_EQ(error_and_status_of(install.bake({"mine", "a.tex"}, {{"PATH", path}}, FMTBAKER, install.tree.root)),
                  (outcome{"", 0}));
        EXPECT_EQ(image_name_of(install.bin + "/mine"), padded("virtex", 8));
        EXPECT_EQ(pool_files(install), (names{"mf.pool", "mine.fmt", "mine.log", "tex.pool"}));
        // The element is joined to the start directory as it was written, without tidying: "./bin"
        // gives ROOT/./bin/mine, while "bin" gives ROOT/bin/mine. The conversion to std::string
        // makes this compare text, not pointers.
        std::string launcher = std::string(path) == "./bin" ? install.tree.root + "/./bin/mine" : install.bin + "/mine";
        EXPECT_NE(install.recorded().find("argv0=" + launcher + "\n"), std::string::npos) << install.recorded();
    }
}

// Only a program is an engine: a directory or a file that cannot be run
// under an engine's name is passed over.
TEST(BuildRun, OnlyExecutableFilesAreEngines) {
    struct entry_case {
        const char* what;
        void (*make)(const installation&);
    };
    // The impostors lie in work/, the directory searched first, so a search that accepted one
    // would never get to the real engines in bin/. Lambdas without captures convert to the plain
    // function pointers of the table.
    const entry_case cases[] = {
        {"directories", [](const installation& install) {
             install.tree.make_dir("work/initex");
             install.tree.make_dir("work/virtex");
         }},
        {"files without the execute bits", [](const installation& install) {
             install.tree.write("work/initex", "#!/bin/sh\n");
             install.tree.write("work/virtex", "#!/bin/sh\n");
         }},
        {"a link to a directory", [](const installation& install) {
             install.tree.make_dir("work/sub");
             // The target is relative to the link's own directory, so both links lead to work/sub.
             fs::create_symlink("sub", install.work + "/initex");
             fs::create_symlink("sub", install.work + "/virtex");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installation install;
        c.make(install);
        EXPECT_EQ(error_and_status_of(install.bake({"mine", "a.tex"})), (outcome{"", 0}));
        EXPECT_EQ(image_name_of(install.bin + "/mine"), padded("virtex", 8));
        // A launcher here would mean that the search had settled on the entries in work/.
        EXPECT_FALSE(test_support::file_exists(install.work + "/mine"));
        EXPECT_EQ(pool_files(install), (names{"mf.pool", "mine.fmt", "mine.log", "tex.pool"}));
    }
}

TEST(BuildRun, AnEngineThatFailsWithoutAWordIsNamed) {
    struct failure_case {
        const char* what;
        std::map<std::string, std::string> env;
        std::string err;  // @ for bin/
    };
    const failure_case cases[] = {
        {"killed by a signal", {{"FAKE_MODE", "killed"}},
         "@/initex: killed by signal 9 (Killed).\nThe log is in %/mine.log.\n"},
        // Each "." becomes the start directory: too long for the engine's environment.
        {"too long a rewritten input path", {{"TEXINPUTS", many_dots(20000)}},
         "@/initex: cannot run: Argument list too long.\n"},
        // A failed wait tells nothing of how the engine ended.
        {"how it ended cannot be told", {{"LD_PRELOAD", FAILING_CALLS}, {"FAIL_WAITPID", "1"}, {"FAKE_MODE", "fail"}},
         "@/initex: cannot wait for it: No child processes.\nThe log is in %/mine.log.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installation install;
        install.tree.write("pool/mine.fmt", "old format");
        std::string err = std::regex_replace(std::regex_replace(c.err, std::regex("@"), install.bin),
                                             std::regex("%"), install.pool);
        EXPECT_EQ(error_and_status_of(install.bake({"mine", "a.tex"}, c.env)), (outcome{err, 1}));
        EXPECT_EQ(test_support::read_file(install.pool + "/mine.fmt"), "old format");
        EXPECT_EQ(image_name_of(install.bin + "/mine"), padded("virtex", 8));
    }
}

TEST(BuildRun, AnEngineThatCannotBeStartedIsNamed) {
    installation install;
    // The link has to go first, so that the write below cannot reach the shared fake engine
    // through it.
    fs::remove(install.bin + "/initex");
    install.tree.write("bin/initex", "#!/nonexistent/sh\n");
    fs::permissions(install.bin + "/initex", static_cast<fs::perms>(0755));
    // The script exists and has its execute bits, so the search accepts it. The error concerns its
    // missing interpreter and appears only when the engine is started.
    EXPECT_EQ(error_and_status_of(install.bake({"mine", "a.tex"})),
              (outcome{install.bin + "/initex: cannot run: No such file or directory.\n", 1}));
    EXPECT_EQ(image_name_of(install.bin + "/mine"), padded("virtex", 8));
    // There is no mine.log, unlike after a run that failed: no engine got far enough to write one.
    EXPECT_EQ(pool_files(install), (names{"mf.pool", "tex.pool"}));
}

// Each step of setting up the engine's start can fail (for want of memory):
// then no engine runs.
TEST(BuildRun, AStartThatCannotBeSetUpRunsNoEngine) {
    for (const char* call : {"pipe2", "fork", "prctl", "dup2"}) {
        SCOPED_TRACE(call);
        installation install;
        install.tree.write("pool/mine.fmt", "old format");
        auto result =
            install.bake({"-q", "mine", "a.tex"}, {{"LD_PRELOAD", FAILING_CALLS}, {"FAIL_CHILD_SETUP", call}});
        EXPECT_EQ(error_and_status_of(result),
                  (outcome{install.bin + "/initex: cannot run: Cannot allocate memory.\n", 1}));
        EXPECT_EQ(install.recorded(), "") << "no engine ran";
        EXPECT_EQ(test_support::read_file(install.pool + "/mine.fmt"), "old format");
        EXPECT_EQ(image_name_of(install.bin + "/mine"), padded("virtex", 8));
    }
}

// The launcher beside the vir engine starts the ini engine of its own
// directory: when the search found another, nothing is written and nothing runs.
TEST(BuildRun, TheIniEngineFoundIsTheOneThatRuns) {
    struct place_case {
        const char* what;
        bool beside;  // another ini engine beside the vir engine
    };
    for (const place_case& c : {place_case{"none beside the vir engine", false}, place_case{"another beside it", true}}) {
        SCOPED_TRACE(c.what);
        installation install;
        fs::remove(install.bin + "/initex");
        // inibin/ comes first on PATH and holds no vir engine, so the two searches end in
        // different directories: initex in inibin/, virtex in bin/.
        install.tree.make_dir("inibin");
        fs::create_symlink(FAKE_ENGINE, install.tree.path("inibin/initex"));
        // This engine would leave a word in the record if it were started, so the empty record
        // below shows that the launcher did not run it in place of the one found.
        if (c.beside) install.tree.write("bin/initex", "#!/bin/sh\necho planted >\"$FAKE_RECORD\"\n");
        if (c.beside) fs::permissions(install.bin + "/initex", static_cast<fs::perms>(0755));
        names before = install.listing();
        auto result = install.bake({"mine", "a.tex"}, {{"PATH", install.tree.path("inibin") + ":" + install.bin}});
        EXPECT_EQ(error_and_status_of(result), (outcome{install.tree.path("inibin/initex") +
                                                            ": not in the directory of " + install.bin + "/virtex.\n",
                                                        1}));
        // Taken together with the listing from before the run, this shows that not even a launcher
        // was written.
        EXPECT_EQ(install.listing(), before);
        EXPECT_EQ(install.recorded(), "") << "no engine ran";
    }
}

// The start directory goes into the engine's search path, where kpathsea
// reads these as its own and cannot be told otherwise.
TEST(BuildRun, AStartDirectoryThatASearchPathCannotCarryIsRefused) {
    struct directory_case {
        const char* name;
        const char* held;
    };
    const directory_case cases[] = {
        {"2024-01-01T10:00", nullptr}, {"w{a,b}", "{"}, {"w}", "}"},  {"w,x", ","},
        {"w$HOME", "$"},              {"w!!x", "!!"},  {"w$", "$"}, {"w;x", ";"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installation install;
        install.tree.make_dir(c.name);
        install.tree.write("wa/a.tex", "a sibling\n");
        names before = install.listing();
        std::string start = install.tree.path(c.name);
        std::string err = c.held == nullptr ? start + ": the directory's name holds the list separator ':'.\n"
                                            : start + ": the directory's name holds '" + c.held +
                                                  "', which a search path cannot carry.\n";
        EXPECT_EQ(error_and_status_of(install.bake({"mine", "a.tex"}, {{"TEXINPUTS", "."}}, FMTBAKER, start)),
                  (outcome{err, 1}));
        EXPECT_EQ(install.listing(), before);
        EXPECT_EQ(install.recorded(), "") << "no engine ran";
    }
}

TEST(BuildRun, InputNamesAreWrittenSoTheEngineReadsThemWhole) {
    installation install;
    // In C++ source "tab\there" holds a real tab followed by "here", and the doubled backslashes
    // are single ones. Backslashes come out as slashes, and ".\z.tex" therefore counts as a name
    // beginning with "./" and gets the start directory in front.
    EXPECT_EQ(error_and_status_of(install.bake({"mine", "my macros.tex", "tab\there", "a%b.tex", "50% off.ltx", "x",
                                                "sub\\dir\\y.tex", "a~b.tex", "^^41~%.tex", "my-file.v2", ".\\z.tex"})),
              (outcome{"", 0}));
    // Category 12 makes a character an ordinary one, so that TeX does not act on it while reading
    // the name. The quote gets it on each quoted line; other characters only where the name holds
    // them.
    const std::string quote = "\\catcode`\\\"=12\\relax";
    const std::string blank = "\\catcode`\\ =12\\relax";
    // \expandafter makes TeX read the quoted name while the changed categories still hold, and
    // \endgroup then restores them before the file's own text is read. Special characters follow
    // the order in which they occur, each once: "^^41~%" changes ^, ~ and %. Names without such
    // characters get a plain \input.
    EXPECT_NE(install.recorded().find(
                  ":\n\\begingroup" + quote + blank + "\\expandafter\\endgroup\\input\"my macros\"\n"
                  "\\begingroup" + quote + "\\catcode`\\\t=12\\relax\\expandafter\\endgroup\\input\"tab\there\"\n"
                  "\\begingroup" + quote + "\\catcode`\\%=12\\relax\\expandafter\\endgroup\\input\"a%b\"\n"
                  "\\begingroup" + quote + "\\catcode`\\%=12\\relax" + blank +
                  "\\expandafter\\endgroup\\input\"50% off.ltx\"\n"
                  "\\input x\n"
                  "\\input sub/dir/y\n"
                  "\\begingroup" + quote + "\\catcode`\\~=12\\relax\\expandafter\\endgroup\\input\"a~b\"\n"
                  "\\begingroup" + quote + "\\catcode`\\^=12\\relax\\catcode`\\~=12\\relax\\catcode`\\%=12\\relax"
                  "\\expandafter\\endgroup\\input\"^^41~%\"\n"
                  "\\input my-file.v2\n"
                  "\\input " + install.work + "/./z\n\\dump\n"),
              std::string::npos)
        << install.recorded();
}

TEST(BuildRun, MetafontInputNamesAreReadAsTyped) {
    installation install;
    EXPECT_EQ(error_and_status_of(install.bake({"mybase", "sub\\dir\\y.mf", "a~b.mf", "../up.mf"}, {}, "bakemf")),
              (outcome{"", 0}));
    // "a~b" needs no quoting here, unlike in a TeX driver. The name that begins with "../" gets
    // the start directory in front, because the engine runs in pool/.
    EXPECT_NE(install.recorded().find(":\n\\input sub/dir/y\n\\input a~b\n\\input " + install.work + "/../up\n\\dump\n"),
              std::string::npos)
        << install.recorded();
}

TEST(BuildRun, InputNamesTheEngineCannotReadAreRefused) {
    struct name_case {
        const char* engine;  // invocation name
        std::string input;
        std::string err;
    };
    // A line end is refused for both programs. A quote is refused for TeX, whose driver puts
    // quotes around difficult names, while METAFONT refuses "%" and ";", for which its driver has
    // no quoting.
    const name_case cases[] = {
        {"baketex", "two\nlines.tex", "an input name holds a line end.\n"},
        {"baketex", "cr\r", "an input name holds a line end.\n"},
        {"bakemf", "two\nlines.mf", "an input name holds a line end.\n"},
        {"baketex", "say \"hi\".tex", "say \"hi\".tex: the engine cannot input this name.\n"},
        {"bakemf", "a%b.mf", "a%b.mf: the engine cannot input this name.\n"},
        {"bakemf", "a;b.mf", "a;b.mf: the engine cannot input this name.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        installation install;
        names before = install.listing();
        // A good name comes first, so one bad name must stop the whole build before anything is
        // written.
        EXPECT_EQ(error_and_status_of(install.bake({"mine", "ok.tex", c.input}, {}, c.engine)), (outcome{c.err, 1}));
        EXPECT_EQ(install.listing(), before);
    }
}

// A name beginning with "./" is written with the start directory in front,
// so the start directory's name must be readable there too; other names are
// found along the input path, which carries it.
TEST(BuildRun, NamesFromAStartDirectoryTheEngineCannotReadAreRefused) {
    struct start_case {
        const char* engine;  // invocation name
        const char* directory;
        const char* input;
        std::string err;
    };
    const start_case cases[] = {
        {"baketex", "two\nlines", "./a.tex", "an input name holds a line end.\n"},
        {"bakemf", "two\rlines", "../work/a.mf", "an input name holds a line end.\n"},
        {"baketex", "say \"hi\"", "./a.tex", "./a.tex: the engine cannot input this name.\n"},
        {"bakemf", "50%", "./a.mf", "./a.mf: the engine cannot input this name.\n"},
        {"baketex", "w\\x", "./a.tex", "./a.tex: the engine cannot input this name.\n"},
        {"bakemf", "w\\x", "../w\\x/a.mf", "../w\\x/a.mf: the engine cannot input this name.\n"},
        {"baketex", "two\nlines", "a.tex", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directory);
        installation install;
        install.tree.make_dir(c.directory);
        names before = install.listing();
        auto built = install.bake({"mine", c.input}, {}, c.engine, install.tree.path(c.directory));
        if (c.err.empty()) {
            EXPECT_EQ(error_and_status_of(built), (outcome{"", 0}));
            continue;
        }
        EXPECT_EQ(error_and_status_of(built), (outcome{c.err, 1}));
        EXPECT_EQ(install.listing(), before);
        EXPECT_EQ(install.recorded(), "") << "no engine ran";
    }
}

// The engine sends the signal to fmtbaker alone and then goes on for a
// second, as an engine would that nobody stopped. The quit signal, which
// Ctrl-\ sends the engine too, is not passed on.
TEST(BuildRun, TerminationEndsTheRunWithTheEngineAndLeavesTheOldFiles) {
    struct signal_case {
        const char* signal;
        int status;
        bool passed_on;
    };
    const signal_case cases[] = {{"TERM", 128 + SIGTERM, true}, {"HUP", 128 + SIGHUP, true},
                                 {"QUIT", 128 + SIGQUIT, false}, {"USR1", 128 + SIGUSR1, true},
                                 {"USR2", 128 + SIGUSR2, true}, {"ALRM", 128 + SIGALRM, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        installation install;
        EXPECT_EQ(error_and_status_of(install.bake({"mine", "a.tex"})), (outcome{"", 0}));
        std::string launcher = launcher_bytes(install.bin + "/mine");
        install.tree.write("pool/mine.fmt", "old format");
        names before = install.listing();
        auto result = install.bake({"-s", "1M", "mine", "b.tex"}, {{"FAKE_MODE", std::string("signal-") + c.signal}});
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(install.recorded().find("went on after the signal") == std::string::npos, c.passed_on);
        EXPECT_EQ(install.listing(), before);
        EXPECT_EQ(test_support::read_file(install.pool + "/mine.fmt"), "old format");
        EXPECT_EQ(test_support::read_file(install.pool + "/mine.log"), "log of \\input b\n\\dump\n");
        EXPECT_EQ(launcher_bytes(install.bin + "/mine"), launcher);
    }
}

// Ctrl-C reaches the engine and fmtbaker together: the engine ends, and
// so does the build, by Ctrl-C, keeping the old format and launcher.
TEST(BuildRun, AnInterruptThatEndsTheEngineEndsTheBuild) {
    installation install;
    EXPECT_EQ(error_and_status_of(install.bake({"mine", "a.tex"})), (outcome{"", 0}));
    std::string launcher = launcher_bytes(install.bin + "/mine");
    install.tree.write("pool/mine.fmt", "old format");
    names before = install.listing();
    EXPECT_EQ(error_and_status_of(install.bake({"-s", "1M", "mine", "b.tex"}, {{"FAKE_MODE", "signal-INT"}})),
              (outcome{"The log is in " + install.pool + "/mine.log.\n", 128 + SIGINT}));
    EXPECT_EQ(install.listing(), before);
    EXPECT_EQ(test_support::read_file(install.pool + "/mine.fmt"), "old format");
    EXPECT_EQ(test_support::read_file(install.pool + "/mine.log"), "log of \\input b\n\\dump\n");
    EXPECT_EQ(launcher_bytes(install.bin + "/mine"), launcher);
}

// SIGKILL cannot be caught: the temporary launcher stays, but the format's
// command is never the ini engine, and the engine ends with fmtbaker
// instead of going on to dump a format nobody files.
TEST(BuildRun, ARunKilledOutrightLeavesNoCommandOnTheIniEngine) {
    installation install;
    auto result = install.bake({"mine", "a.tex"}, {{"FAKE_MODE", "signal-KILL"}});
    EXPECT_EQ(result.status, 128 + 9);
    EXPECT_EQ(install.recorded().find("went on after the signal"), std::string::npos) << install.recorded();
    EXPECT_FALSE(test_support::file_exists(install.bin + "/mine"));
    EXPECT_EQ(error_and_status_of(install.bake({"mine", "a.tex"})), (outcome{"", 0}));
    EXPECT_EQ(image_name_of(install.bin + "/mine"), padded("virtex", 8));
}

TEST(BuildRun, TwoBuildsAtOnceInOnePoolDirectoryBothSucceed) {
    installation install;
    install.tree.make_dir("meet");
    auto build = [&](const std::string& name, const std::string& input) {
        // The two runs share the rendezvous directory but not the record, which overrides the
        // default one; otherwise both engines would write into the same file.
        return install.bake({name, input}, {{"FAKE_RENDEZVOUS", install.tree.path("meet")},
                                            {"FAKE_RECORD", install.tree.path("record." + name)}});
    };
    // launch::async is needed: a deferred call would run only inside get(), one build after the
    // other, and the two would never overlap.
    auto one = std::async(std::launch::async, build, "one", "a.tex");
    auto two = std::async(std::launch::async, build, "two", "b.tex");
    EXPECT_EQ(error_and_status_of(one.get()), (outcome{"", 0}));
    EXPECT_EQ(error_and_status_of(two.get()), (outcome{"", 0}));
    EXPECT_EQ(test_support::read_file(install.pool + "/one.fmt"), "format of \\input a\n\\dump\n");
    EXPECT_EQ(test_support::read_file(install.pool + "/two.fmt"), "format of \\input b\n\\dump\n");
    // Each log must hold its own input, which would fail if the builds shared a temporary name in
    // pool/.
    EXPECT_EQ(test_support::read_file(install.pool + "/one.log"), "log of \\input a\n\\dump\n");
    EXPECT_EQ(test_support::read_file(install.pool + "/two.log"), "log of \\input b\n\\dump\n");
    EXPECT_EQ(pool_files(install), (names{"mf.pool", "one.fmt", "one.log", "tex.pool", "two.fmt", "two.log"}));
}

// Root may write anywhere, so the program runs as an unprivileged user.
TEST(BuildRun, APoolDirectoryThatIsNotWritable) {
    installation install;
    install.make_unprivileged();
    ASSERT_EQ(chmod(install.pool.c_str(), 0555), 0);
    EXPECT_EQ(error_and_status_of(install.bake_unprivileged({"mine", "a.tex"})),
              (outcome{"cannot open temporary file in " + install.pool + "/: Permission denied.\n", 1}));
    EXPECT_EQ(install.recorded(), "") << "no engine ran";
    EXPECT_EQ(image_name_of(install.bin + "/mine"), padded("virtex", 8));
    EXPECT_EQ(pool_files(install), (names{"mf.pool", "tex.pool"}));
}

}  // namespace

namespace {

// Names a predictable scheme would draw: the first values of the C
// library's generator seeded with each of the next few seconds.
names predictable_bases() {
    names bases;
    std::time_t now = std::time(nullptr);
    // Covers the current second and the next three, in case the program starts a little later than
    // this list is made. Three draws for each second give twelve names.
    for (std::time_t second = now; second < now + 4; ++second) {
        std::srand(static_cast<unsigned>(second));
        for (int draw = 0; draw < 3; ++draw) {
            char base[16];
            // The remainder keeps the low 20 bits, which is five hex digits at most: 0x12345678
            // becomes 0x45678 and gives "tmp45678". Smaller values are filled with zeros, so each
            // name has the same length.
            std::snprintf(base, sizeof base, "tmp%05x", static_cast<unsigned>(std::rand()) % (1u << 20));
            bases.push_back(base);
        }
    }
    return bases;
}

// Links planted in a shared pool directory, where the engine would write its
// output under names it was handed: the build writes through none of them.
TEST(BuildRun, NamesPlantedInThePoolDirectoryAreNotWrittenThrough) {
    installation install;
    // Every planted link leads to this file, so a write through any of them would change its text.
    install.tree.write("victim", "precious\n");
    names planted;
    for (const std::string& base : predictable_bases()) {
        for (const char* extension : {".log", ".fmt"}) {
            fs::create_symlink(install.tree.path("victim"), install.pool + "/" + base + extension);
            planted.push_back(base + extension);
        }
    }
    EXPECT_EQ(error_and_status_of(install.bake({"mine", "a.tex"})), (outcome{"", 0}));
    EXPECT_EQ(test_support::read_file(install.tree.path("victim")), "precious\n");
    EXPECT_EQ(test_support::read_file(install.pool + "/mine.log"), "log of \\input a\n\\dump\n");
    EXPECT_EQ(test_support::read_file(install.pool + "/mine.fmt"), "format of \\input a\n\\dump\n");
    // The links must also still be links: the build neither removes them nor puts files of its own
    // in their place.
    for (const std::string& name : planted) EXPECT_TRUE(fs::is_symlink(install.pool + "/" + name)) << name;
}

// The engine runs in a directory of the build's own and writes there, under
// the format's name, and only the format and its log come out of it.
TEST(BuildRun, TheEngineWritesIntoADirectoryOfTheBuildsOwn) {
    installation install;
    EXPECT_EQ(error_and_status_of(install.bake({"mine", "a.tex"})), (outcome{"", 0}));
    std::string record = install.recorded();
    std::smatch place;
    ASSERT_TRUE(std::regex_search(record, place, std::regex("\ncwd=" + install.pool + "/(tmp[A-Za-z0-9]{6})\n")))
        << record;
    EXPECT_NE(record.find("\narg1=-jobname=mine\narg2=-output-directory=.\n"), std::string::npos) << record;
    EXPECT_NE(record.find("\narg4=./tmp"), std::string::npos) << record;
    EXPECT_FALSE(fs::exists(install.pool + "/" + place[1].str()));
    EXPECT_EQ(pool_files(install), (names{"mf.pool", "mine.fmt", "mine.log", "tex.pool"}));
}

// In a pool directory that another user owns, that user moves the build's
// own directory away while the engine runs and puts a link to someone
// else's directory at its name: the engine, started in the build's own
// directory, still writes there, and the build files what it wrote; nothing
// is written, read or removed through the link.
TEST(BuildRun, ALinkPutAtTheBuildDirectorysNameIsNeitherReadNorEmptied) {
    installation install;
    ASSERT_EQ(chmod(install.tree.root.c_str(), 0755), 0);
    ASSERT_EQ(chmod(install.pool.c_str(), 01777), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(lchown(install.pool.c_str(), unprivileged_id, unprivileged_id), 0);
    }
    install.tree.write("alice/precious", "precious\n");
    install.tree.make_dir("meet");
    const std::string meet = install.tree.path("meet");
    auto running = std::async(std::launch::async, [&] {
        return install.bake({"mine", "a.tex"}, {{"FAKE_RENDEZVOUS", meet}, {"FAKE_PEERS", "2"}});
    });
    bool engine_waits = false;
    for (int tries = 0; tries < 1000 && !engine_waits; ++tries) {
        engine_waits = !fs::is_empty(meet);
        if (!engine_waits) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(engine_waits);
    test_support::run_request swap;
    swap.program = "/bin/sh";
    swap.args = {"-c", "for build in tmp??????; do mv \"$build\" moved && ln -s \"$1\" \"$build\" || exit 1; done",
                 "sh", install.tree.path("alice")};
    swap.unprivileged = true;
    swap.cwd = install.pool;
    auto swapped = test_support::run(swap);
    test_support::write_file(meet + "/swapped", "here\n");
    EXPECT_EQ(test_support::outcome_of(swapped), (test_support::outcome{"", "", 0}));

    EXPECT_EQ(error_and_status_of(running.get()), (outcome{"", 0}));
    EXPECT_EQ(test_support::read_file(install.pool + "/mine.fmt"), "format of \\input a\n\\dump\n");
    names alice;
    for (const auto& entry : fs::directory_iterator(install.tree.path("alice"))) {
        alice.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(alice, (names{"precious"})) << "nothing written through the link";
    EXPECT_EQ(test_support::read_file(install.tree.path("alice/precious")), "precious\n");
    EXPECT_TRUE(fs::is_empty(install.pool + "/moved")) << "emptied where it was moved to";
}

// Entering the pool directory fails only where its permissions change
// after the lookup; a preloaded library makes it fail.
TEST(BuildRun, APoolDirectoryThatCannotBeEnteredBuildsNothing) {
    installation install;
    // If the build went on after the failure, it would still be in work/, where its files would
    // land on this one.
    install.tree.write("work/mine.fmt", "the user's own file\n");
    names before = install.listing();
    auto result = install.bake({"mine", "a.tex"}, {{"LD_PRELOAD", FAILING_CALLS}, {"FAIL_CHDIR", install.pool}});
    EXPECT_EQ(error_and_status_of(result), (outcome{install.pool + "/: Permission denied\n", 1}));
    EXPECT_EQ(install.recorded(), "") << "no engine ran";
    EXPECT_EQ(test_support::read_file(install.work + "/mine.fmt"), "the user's own file\n");
    EXPECT_EQ(pool_files(install), (names{"mf.pool", "tex.pool"}));
    // The launcher is written before the pool directory is entered, so it is the one new entry
    // expected. It is appended at the end, hence the sort to match listing().
    before.push_back("bin/mine");
    std::sort(before.begin(), before.end());
    EXPECT_EQ(install.listing(), before);
    EXPECT_EQ(image_name_of(install.bin + "/mine"), padded("virtex", 8));
}

// The format is filed; the log that cannot be is said so once, and no
// temporary copy of it stays.
TEST(BuildRun, ALogThatCannotBeFiledIsReportedAndGoes) {
    installation install;
    // A directory under the log's name makes filing the log fail, even for root, whom permission
    // bits would not stop.
    install.tree.make_dir("pool/mine.log");
    EXPECT_EQ(error_and_status_of(install.bake({"mine", "a.tex"})),
              (outcome{install.pool + "/mine.log: Is a directory\n", 0}));
    EXPECT_EQ(test_support::read_file(install.pool + "/mine.fmt"), "format of \\input a\n\\dump\n");
    // pool/mine.log in this list is the directory made above, still in place.
    EXPECT_EQ(install.listing(), (names{"bin", "bin/inimf", "bin/initex", "bin/mine", "bin/virmf", "bin/virtex", "cnf",
                                        "cnf/texmf.cnf", "pool", "pool/mf.pool", "pool/mine.fmt", "pool/mine.log",
                                        "pool/tex.pool", "record", "work"}));
}

// A random source that gives nothing (getrandom unknown to a system call
// filter) leaves no name to draw: the run says why and ends, never waits for
// one. Held, the terminate signal would not end a run that waited.
TEST(BuildRun, ARandomSourceThatFailsIsReported) {
    installation install;
    names before = install.listing();
    auto result = install.bake_by_shell("exec /usr/bin/timeout -k 1 20 \"$0\" \"$@\"", {"mine", "a.tex"},
                                        {{"LD_PRELOAD", FAILING_CALLS}, {"FAIL_GETRANDOM", "1"}});
    EXPECT_EQ(error_and_status_of(result), (outcome{install.bin + "/mine.tmpXXXXX: Function not implemented\n", 1}));
    EXPECT_EQ(install.recorded(), "") << "no engine ran";
    EXPECT_EQ(install.listing(), before);
}

// On a file system that cannot rename without replacing, the launcher takes
// its name through a second link, and the temporary name goes; where it
// cannot go, the launcher is not put in place, and the run says why.
TEST(BuildRun, ALauncherPutInPlaceByLinkLeavesNoSecondName) {
    struct link_case {
        const char* what;
        std::map<std::string, std::string> env;
        outcome shown;
        names left;  // in work/, random digits hidden
    };
    const link_case cases[] = {
        {"the temporary name goes", {{"FAIL_RENAMEAT2", "1"}}, {"", 0}, {"mine"}},
        {"the temporary name cannot go", {{"FAIL_RENAMEAT2", "1"}, {"FAIL_UNLINK", ".tmp"}},
         {"mine: Input/output error\n", 1}, {"mine.tmpXXXXX"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installation install;
        std::map<std::string, std::string> env = c.env;
        env["LD_PRELOAD"] = FAILING_CALLS;
        EXPECT_EQ(error_and_status_of(install.bake({"-g", "mine"}, env)), c.shown);
        names left;
        for (const auto& entry : fs::directory_iterator(install.work)) {
            left.push_back(std::regex_replace(entry.path().filename().string(), std::regex("tmp[0-9a-f]{5}$"),
                                              "tmpXXXXX"));
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.left);
        if (c.shown.status == 0) {
            EXPECT_EQ(image_name_of(install.work + "/mine"), padded("virtex", 8));
        }
    }
}

// Every name the temporary launcher could take is taken: the message says so.
TEST(BuildRun, TemporaryNamesRunningOutAreReported) {
    installation install;
    names before = install.listing();
    // Exclusive creation fails for names holding ".tmp", as if each were taken, so the program
    // must give up at some point and not try for ever.
    auto result = install.bake({"mine", "a.tex"}, {{"LD_PRELOAD", FAILING_CALLS}, {"FAIL_EXCLUSIVE", ".tmp"}});
    EXPECT_EQ(result.status, 1);
    // The digits of the name differ from run to run, so they are masked before the comparison.
    EXPECT_EQ(std::regex_replace(result.err, std::regex("\\.tmp[0-9a-f]{5}:"), ".tmpXXXXX:"),
              install.bin + "/mine.tmpXXXXX: File exists\n");
    // Not even bin/mine appears.
    EXPECT_EQ(install.listing(), before);
}

}  // namespace
