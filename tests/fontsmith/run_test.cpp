// The generation run with fake font programs: where they run and how, what
// is filed where, what a failure leaves, and runs at the same time.
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "tests/fontsmith/smith_support.h"

using namespace smith_test;
namespace fs = std::filesystem;
using test_support::file_exists;
using test_support::read_file;

namespace {

const names cmr10_at_300 = {"cmr10", "300", "300", "1", "ljfour"};

// The run directories left in `work`, with what is in them ("d/f").
names left_in(const installation& install, const std::string& work) { return install.listing(work); }

// `listing` with each run directory's random part replaced by XXXXXX.
names generic(names listing) {
    static const std::regex run_directory("fontsmith-[a-z0-9]{6}");
    for (std::string& entry : listing) entry = std::regex_replace(entry, run_directory, "fontsmith-XXXXXX");
    return listing;
}

TEST(Run, APkRunFilesBothFilesPrintsThePathAndLeavesNothing) {
    installation install;
    auto result = install.smith(cmr10_at_300);
    EXPECT_EQ(outcome_of(result), (outcome{install.texmf + "/fonts/pk/ljfour/cmr10.300pk\n", "", 0}))
        << "nothing of the font programs' output reaches fontsmith's streams";
    EXPECT_EQ(install.listing("texmf"), (names{"fonts", "fonts/pk", "fonts/pk/ljfour", "fonts/pk/ljfour/cmr10.300pk", "fonts/tfm",
                                               "fonts/tfm/cmr10.tfm", "fonts/tmp"}));
    EXPECT_EQ(read_file(install.texmf + "/fonts/pk/ljfour/cmr10.300pk"), made_bytes("cmr10.300pk", "cmr10"));
    EXPECT_EQ(read_file(install.texmf + "/fonts/tfm/cmr10.tfm"), made_bytes("cmr10.tfm", "cmr10"));

    names mf = install.recorded_by("mf");
    names gftopk = install.recorded_by("gftopk");
    ASSERT_EQ(mf.size(), 6u) << install.recorded();
    ASSERT_EQ(gftopk.size(), 7u) << install.recorded();
    EXPECT_EQ(mf[0], "argv0=mf");
    EXPECT_EQ(mf[1], "arg1=\\mode:=ljfour;mag:=1;input cmr10");
    EXPECT_TRUE(std::regex_match(mf[2], std::regex("cwd=" + install.texmf + "/fonts/tmp/fontsmith-[a-z0-9]{6}")))
        << mf[2];
    // What METAFONT writes on its terminal, and the converter on its standard
    // error, is kept in the run's directory for a message, should they fail.
    EXPECT_EQ(mf[3], "streams=null other null stdin=\"\"");
    EXPECT_EQ(mf[4], "MAKETEX_MODE=ljfour");
    EXPECT_EQ(mf[5], "SIGINT=default");
    EXPECT_EQ(gftopk, (names{"argv0=gftopk", "arg1=cmr10.300gf", "arg2=cmr10.300pk", mf[2],
                             "streams=null null other stdin=\"\"", "MAKETEX_MODE=ljfour", "SIGINT=default"}));
}

// Interrupted, METAFONT still closes its GF and TFM files, holding only the
// characters made so far: nothing of them may be filed as the font.
TEST(Run, AnInterruptDuringEitherProgramEndsTheRunWithoutAFont) {
    struct interrupt_case {
        const char* what;
        std::map<std::string, std::string> env;
    };
    const interrupt_case cases[] = {
        {"METAFONT ended by the interrupt", {{"FAKE_INTERRUPT", "yes"}}},
        {"METAFONT ending with 1 after it", {{"FAKE_INTERRUPT", "parent"}, {"FAKE_MF_STATUS", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installation install;
        auto result = install.smith(cmr10_at_300, c.env);
        EXPECT_EQ(outcome_of(result), (outcome{"", "", 1})) << "not ended by the interrupt, and no font made";
        EXPECT_EQ(install.recorded_by("mf").at(5), "SIGINT=default");
        EXPECT_EQ(install.recorded_by("gftopk"), names{}) << "no conversion of an interrupted METAFONT's output";
        EXPECT_EQ(install.listing("texmf"), (names{"fonts", "fonts/tmp"})) << "nothing filed, nothing left";
    }
    // The converter interrupted: it is ended, nothing is filed, and nothing
    // is said, as for METAFONT.
    installation converting;
    auto converted = converting.smith(
        cmr10_at_300, {{"FAKE_TERMINATE", "yes"}, {"FAKE_SIGNAL", "INT"}, {"FAKE_SIGNAL_FROM", "gftopk"}});
    EXPECT_EQ(outcome_of(converted), (outcome{"", "", 1}));
    EXPECT_EQ(converting.listing("texmf"), (names{"fonts", "fonts/tmp"}));
    // The TFM form the same, even when METAFONT ends with status 0.
    installation tfm;
    auto tfm_result = tfm.smith({"cmr10"}, {{"FAKE_INTERRUPT", "parent"}}, "MakeTeXTFM");
    EXPECT_EQ(outcome_of(tfm_result), (outcome{"", "", 1}));
    EXPECT_FALSE(file_exists(tfm.texmf + "/fonts/tfm"));
}

// The terminate, hang-up and quit signals stop the run after the program
// they reach, which files nothing and cleans up: the run's directory goes,
// and the run ends as the signal would have ended it.
TEST(Run, ATerminatingSignalStopsTheRunAfterTheProgramFilesNothingAndCleansUp) {
    struct signal_case {
        const char* name;
        int number;
        const char* from;
    };
    const signal_case cases[] = {{"TERM", SIGTERM, "mf"},     {"TERM", SIGTERM, "gftopk"}, {"HUP", SIGHUP, "mf"},
                                 {"HUP", SIGHUP, "gftopk"},   {"QUIT", SIGQUIT, "mf"},     {"QUIT", SIGQUIT, "gftopk"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " while " + c.from + " runs");
        installation install;
        auto result = install.smith(cmr10_at_300,
                                    {{"FAKE_TERMINATE", "yes"}, {"FAKE_SIGNAL", c.name}, {"FAKE_SIGNAL_FROM", c.from}});
        EXPECT_EQ(outcome_of(result), (outcome{"", "", 128 + c.number}));
        if (std::string(c.from) == "mf") {
            EXPECT_EQ(install.recorded_by("gftopk"), names{}) << "no program started after the signal";
        }
        EXPECT_EQ(install.listing("texmf"), (names{"fonts", "fonts/tmp"}));
    }
}

// Whether the process `pid` has ended (a zombie has), waiting up to ten seconds.
bool has_ended(pid_t pid) {
    for (int tries = 0; tries < 1000; ++tries) {
        std::string fields = test_support::stat_of_process(pid).fields;
        if (fields.empty() || fields.starts_with("Z ")) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Makes bin/mf a shell script that starts METAFONT as a child of its own
// (without exec) and waits for it.
void put_metafont_behind_a_wrapper(installation& install) {
    install.tree.make_dir("bin/real");
    fs::create_symlink(FAKE_FONT_PROGRAM, install.bin + "/real/mf");
    fs::remove(install.bin + "/mf");
    install.tree.write("bin/mf", "#!/bin/sh\nFAKE_TARGET=$PPID '" + install.bin + "/real/mf' \"$@\"\n");
    fs::permissions(install.bin + "/mf", fs::perms::owner_all);
}

// METAFONT behind a wrapper that starts it as a child of its own, as a shell
// script without exec does: the terminate signal ends the wrapper and
// METAFONT with it, not the wrapper alone.
TEST(Run, ATerminateSignalEndsEveryProcessOfTheRunningProgram) {
    installation install;
    put_metafont_behind_a_wrapper(install);
    const std::string pid_file = install.tree.path("mf.pid");
    auto result = install.smith(cmr10_at_300, {{"FAKE_TERMINATE", "linger"}, {"FAKE_PID_FILE", pid_file}});
    EXPECT_EQ(outcome_of(result), (outcome{"", "", 128 + SIGTERM}));
    ASSERT_TRUE(file_exists(pid_file));
    EXPECT_TRUE(has_ended(std::stoi(read_file(pid_file)))) << "METAFONT runs on";
}

// However fontsmith ends, METAFONT does not run on without it: killed, it
// takes METAFONT with it; the alarm and user signals, which end it too,
// reach every process of METAFONT first (here behind a wrapper whose own
// child nothing else would reach).
TEST(Run, MetafontEndsWithTheRunHoweverTheRunEnds) {
    struct end_case {
        const char* signal_name;
        int number;
        bool behind_a_wrapper;
    };
    const end_case cases[] = {
        {"KILL", SIGKILL, false}, {"USR1", SIGUSR1, true}, {"USR2", SIGUSR2, true}, {"ALRM", SIGALRM, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal_name);
        installation install;
        if (c.behind_a_wrapper) put_metafont_behind_a_wrapper(install);
        const std::string pid_file = install.tree.path("mf.pid");
        auto result = install.smith(cmr10_at_300, {{"FAKE_TERMINATE", "linger"},
                                                   {"FAKE_SIGNAL", c.signal_name},
                                                   {"FAKE_PID_FILE", pid_file}});
        EXPECT_EQ(outcome_of(result), (outcome{"", "", 128 + c.number}));
        ASSERT_TRUE(file_exists(pid_file));
        EXPECT_TRUE(has_ended(std::stoi(read_file(pid_file)))) << "METAFONT runs on";
    }
}

TEST(Run, TheStartDirectoryIsCurrentAgainAtTheEnd) {
    struct restore_case {
        const char* what;
        std::map<std::string, std::string> env;
    };
    const restore_case cases[] = {
        {"a run that succeeds", {}},
        {"a run whose METAFONT fails", {{"FAKE_MF_WRITES", ""}}},
        {"a run whose PK font cannot be filed", {{"MAKETEX_PKDIR", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installation install;
        std::map<std::string, std::string> env = c.env;
        env["LD_PRELOAD"] = CWD_AT_EXIT;
        env["CWD_AT_EXIT"] = install.tree.path("cwd");
        install.smith(cmr10_at_300, env);
        std::string ends = "\n" + read_file(install.tree.path("cwd"));
        EXPECT_NE(ends.find("\nfontsmith " + install.start + "\n"), std::string::npos) << ends;
        EXPECT_EQ(ends.find("fontsmith " + install.texmf), std::string::npos) << ends;
    }
}

TEST(Run, TruncationFilesTheShortenedNameUnderADpiDirectory) {
    struct truncation_case {
        std::map<std::string, std::string> env;
        std::string cnf;
        std::string filed;  // below fonts/pk
    };
    const truncation_case cases[] = {
        {{{"MAKETEX_TRUNCATE_FONTNAME", "4+4"}}, "", "dpi300/cmbxbold.pk"},
        {{{"MAKETEX_TRUNCATE_FONTNAME", "8"}}, "", "dpi300/cmbxti12.pk"},
        {{}, "MAKETEX_TRUNCATE_FONTNAME = 4+4\n", "dpi300/cmbxbold.pk"},
        {{{"MAKETEX_TRUNCATE_FONTNAME", "4+4 "}}, "", "cmbxti12bold.300pk"},
        {{{"LFN", "n"}}, "", "dpi300/cmbxti12.pk"},
        {{{"LFN", "N"}, {"MAKETEX_TRUNCATE_FONTNAME", "4+4"}}, "", "dpi300/cmbxbold.pk"},
        {{{"LFN", "y"}}, "", "cmbxti12bold.300pk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filed);
        installation install(c.cnf);
        std::map<std::string, std::string> env = c.env;
        env["FAKE_MF_WRITES"] = "cmbxti12bold.300gf cmbxti12bold.tfm";
        auto result = install.smith({"cmbxti12bold", "300", "300", "1", "m"}, env);
        const std::string filed = install.texmf + "/fonts/pk/m/" + c.filed;
        EXPECT_EQ(outcome_of(result), (outcome{filed + "\n", "", 0}));
        EXPECT_TRUE(file_exists(filed));
        EXPECT_EQ(install.recorded_by("gftopk").at(1), "arg1=cmbxti12bold.300gf") << "the GF name is never shortened";
        EXPECT_TRUE(file_exists(install.texmf + "/fonts/tfm/cmbxti12bold.tfm"));
    }
}

TEST(Run, PkAndTfmDirectoriesComeFromTheirVariables) {
    installation install("MAKETEX_TFMDIR = $TEXMF/../cnftfm\n");
    const std::string pk = install.tree.path("envpk/deep");
    auto result = install.smith(cmr10_at_300, {{"MAKETEX_PKDIR", pk}});
    EXPECT_EQ(outcome_of(result), (outcome{pk + "/cmr10.300pk\n", "", 0}));
    EXPECT_TRUE(file_exists(pk + "/cmr10.300pk"));
    EXPECT_TRUE(file_exists(install.texmf + "/../cnftfm/cmr10.tfm"));
    EXPECT_EQ(install.listing("texmf"), (names{"fonts", "fonts/tmp"}));

    // The other way round: the PK directory from texmf.cnf, the TFM
    // directory from the environment.
    installation swapped("MAKETEX_PKDIR = $TEXMF/../cnfpk\n");
    const std::string tfm = swapped.tree.path("envtfm");
    auto other = swapped.smith(cmr10_at_300, {{"MAKETEX_TFMDIR", tfm}});
    EXPECT_EQ(outcome_of(other), (outcome{swapped.texmf + "/../cnfpk/cmr10.300pk\n", "", 0}));
    EXPECT_TRUE(file_exists(tfm + "/cmr10.tfm"));
    EXPECT_EQ(swapped.listing("texmf"), (names{"fonts", "fonts/tmp"}));

    // Set empty, a variable still counts: no directory can be made for the
    // TFM file, nor for the PK font, and neither stays in the run's
    // directory.
    installation no_tfm;
    auto without_tfm = no_tfm.smith(cmr10_at_300, {{"MAKETEX_TFMDIR", ""}});
    EXPECT_EQ(outcome_of(without_tfm),
              (outcome{no_tfm.texmf + "/fonts/pk/ljfour/cmr10.300pk\n", "MAKETEX_TFMDIR is empty.\n", 0}));
    EXPECT_EQ(no_tfm.listing("texmf"), (names{"fonts", "fonts/pk", "fonts/pk/ljfour", "fonts/pk/ljfour/cmr10.300pk", "fonts/tmp"}));

    installation empty;
    auto no_pk = empty.smith(cmr10_at_300, {{"MAKETEX_PKDIR", ""}});
    EXPECT_EQ(outcome_of(no_pk), (outcome{"", "MAKETEX_PKDIR is empty.\n", 1}));
    EXPECT_EQ(empty.listing("texmf"), (names{"fonts", "fonts/tfm", "fonts/tfm/cmr10.tfm", "fonts/tmp"}));
}

TEST(Run, AFontWhoseNamesJustFitIsFiled) {
    // 246 characters: the PK name has 252 of the 255 a name may have, so no
    // longer name can be made beside it on the way into the tree.
    const std::string font(246, 'f');
    installation install;
    auto result = install.smith({font, "300", "300", "1", "m"});
    const std::string pk = install.texmf + "/fonts/pk/m/" + font + ".300pk";
    EXPECT_EQ(outcome_of(result), (outcome{pk + "\n", "", 0}));
    EXPECT_EQ(read_file(pk), made_bytes(font + ".300pk", font));
    EXPECT_EQ(read_file(install.texmf + "/fonts/tfm/" + font + ".tfm"), made_bytes(font + ".tfm", font));
    EXPECT_EQ(install.listing("texmf/fonts/tmp"), names{});
}

TEST(Run, AnExistingPkIsReplacedAndAnExistingTfmKept) {
    installation install;
    install.tree.write("texmf/fonts/pk/ljfour/cmr10.300pk", "old pk");
    install.tree.write("texmf/fonts/tfm/cmr10.tfm", "old tfm");
    auto result = install.smith(cmr10_at_300);
    EXPECT_EQ(outcome_of(result), (outcome{install.texmf + "/fonts/pk/ljfour/cmr10.300pk\n", "", 0}));
    EXPECT_EQ(read_file(install.texmf + "/fonts/pk/ljfour/cmr10.300pk"), made_bytes("cmr10.300pk", "cmr10"));
    EXPECT_EQ(read_file(install.texmf + "/fonts/tfm/cmr10.tfm"), "old tfm");
    EXPECT_EQ(install.listing("texmf/fonts"), (names{"pk", "pk/ljfour", "pk/ljfour/cmr10.300pk", "tfm", "tfm/cmr10.tfm", "tmp"}));
}

// `text` with "@KEPT" replaced by what a message adds when the run's
// directory is kept, "; what it left is in " and its path, or by nothing.
std::string with_run_directory(std::string text, const installation& install, bool kept) {
    names left = install.listing("texmf/fonts/tmp");
    std::string run = left.empty() ? "(none kept)" : install.texmf + "/fonts/tmp/" + left[0];
    std::string note = kept ? "; what it left is in " + run : "";
    for (std::size_t at = text.find("@KEPT"); at != std::string::npos; at = text.find("@KEPT")) {
        text.replace(at, 5, note);
    }
    return text;
}

const std::map<std::string, std::string> keep_failed = {{"FONTSMITH_KEEP_FAILED", "1"}};

std::map<std::string, std::string> with(std::map<std::string, std::string> env,
                                        const std::map<std::string, std::string>& more) {
    env.insert(more.begin(), more.end());
    return env;
}

// METAFONT closes a GF and a TFM file holding the characters made before it
// stopped at an error: a failure of either program files nothing. The run
// says which program failed, with what the converter said on its standard
// error (METAFONT's own words, with the real one, are in the engine
// tests), and leaves nothing; asked to, it keeps its directory for a look
// and names it.
TEST(Run, FailuresOfTheFontProgramsFileNothingAndLeaveNothingUnlessAsked) {
    struct failure_case {
        const char* what;
        std::map<std::string, std::string> env;
        const char* missing_program;  // removed from bin/
        std::string err;              // @KEPT: where the kept directory is named
        names kept;                   // in fonts/tmp when kept, run directory generic
    };
    const std::string run = "fontsmith-XXXXXX";
    const std::string terminal = run + "/mf-terminal";
    const std::string errors = run + "/gftopk-errors";
    const failure_case cases[] = {
        {"METAFONT ends with 1 but wrote the GF file", {{"FAKE_MF_STATUS", "1"}}, nullptr,
         "mf failed with status 1@KEPT\n", {run, run + "/cmr10.300gf", run + "/cmr10.log", run + "/cmr10.tfm", terminal}},
        {"METAFONT ends with 1 and wrote no GF file",
         {{"FAKE_MF_STATUS", "1"}, {"FAKE_MF_WRITES", "cmr10.log cmr10.tfm"}}, nullptr,
         "mf failed with status 1@KEPT\n", {run, run + "/cmr10.log", run + "/cmr10.tfm", terminal}},
        {"METAFONT ends with 0 and wrote no GF file", {{"FAKE_MF_WRITES", "cmr10.log cmr10.tfm"}}, nullptr,
         "mf made no cmr10.300gf@KEPT\n", {run, run + "/cmr10.log", run + "/cmr10.tfm", terminal}},
        {"METAFONT is not on PATH", {}, "mf", "mf: No such file or directory@KEPT\n", {run}},
        {"the converter fails", {{"FAKE_GFTOPK_STATUS", "1"}}, nullptr,
         "gftopk failed with status 1@KEPT:\ngftopk noise on standard error\n",
         {run, run + "/cmr10.300gf", run + "/cmr10.300pk", run + "/cmr10.log", run + "/cmr10.tfm", errors, terminal}},
        {"the converter is not on PATH", {}, "gftopk", "gftopk: No such file or directory@KEPT\n",
         {run, run + "/cmr10.300gf", run + "/cmr10.log", run + "/cmr10.tfm", terminal}},
    };
    for (const auto& c : cases) {
        for (bool kept : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (kept ? ", kept" : ""));
            installation install;
            if (c.missing_program != nullptr) std::filesystem::remove(install.bin + "/" + c.missing_program);
            auto result = install.smith(cmr10_at_300, kept ? with(c.env, keep_failed) : c.env);
            EXPECT_EQ(outcome_of(result), (outcome{"", with_run_directory(c.err, install, kept), 1}));
            EXPECT_FALSE(file_exists(install.texmf + "/fonts/pk")) << "nothing filed";
            EXPECT_FALSE(file_exists(install.texmf + "/fonts/tfm")) << "nothing filed";
            EXPECT_EQ(generic(left_in(install, "texmf/fonts/tmp")), kept ? c.kept : names{});
        }
    }
    // The TFM forms the same.
    for (const char* form : {"MakeTeXTFM", "mktextfm"}) {
        for (bool kept : {false, true}) {
            SCOPED_TRACE(std::string(form) + (kept ? ", kept" : ""));
            installation tfm;
            std::filesystem::create_symlink(FONTSMITH, tfm.bin + "/" + form);
            std::map<std::string, std::string> env = {{"FAKE_MF_STATUS", "1"}};
            auto failed = tfm.smith({"cmr10"}, kept ? with(env, keep_failed) : env, tfm.bin + "/" + form);
            EXPECT_EQ(outcome_of(failed),
                      (outcome{"", with_run_directory("mf failed with status 1@KEPT\n", tfm, kept), 1}));
            const names left = {run, run + "/cmr10.300gf", run + "/cmr10.log", run + "/cmr10.tfm", terminal};
            EXPECT_EQ(generic(tfm.listing("texmf/fonts/tmp")), kept ? left : names{});
        }
    }
}

TEST(Run, FilingFailuresStillFileTheTfmAndLeaveNothing) {
    struct filing_case {
        const char* what;
        std::string pk_directory;  // relative to the tree
        std::string err;           // with @ for the tree
    };
    const filing_case cases[] = {
        {"a component of the PK directory is a file", "blocker/pk", "@/blocker: Not a directory\n"},
        {"the PK directory itself is a file", "blocker", "@/blocker: Not a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installation install;
        install.tree.write("blocker", "a file");
        auto result = install.smith(cmr10_at_300, {{"MAKETEX_PKDIR", install.tree.path(c.pk_directory)}});
        std::string err = c.err;
        if (std::size_t at = err.find('@'); at != std::string::npos) err.replace(at, 1, install.tree.root);
        EXPECT_EQ(outcome_of(result), (outcome{"", err, 1}));
        EXPECT_EQ(read_file(install.tree.path("blocker")), "a file");
        EXPECT_EQ(install.listing("texmf"), (names{"fonts", "fonts/tfm", "fonts/tfm/cmr10.tfm", "fonts/tmp"}));
    }
}

// Asked to keep a failed run's directory, the run keeps it exactly when a
// message names it: a PK font filed without its TFM file keeps what
// METAFONT left for a look; a run stopped by a signal or Ctrl-C, or one
// that could not file what was made, is named nowhere and leaves nothing.
TEST(Run, AKeptRunDirectoryIsOneAMessageNames) {
    struct keep_case {
        const char* what;
        std::map<std::string, std::string> env;  // @ for the test's tree
        std::string out, err;                    // @ for the tree, @KEPT as above
        int status;
        names left;  // in fonts/tmp, run directory generic
    };
    const std::string run = "fontsmith-XXXXXX";
    const keep_case cases[] = {
        {"METAFONT made no TFM file", {{"FAKE_MF_WRITES", "cmr10.log cmr10.300gf"}},
         "@/texmf/fonts/pk/ljfour/cmr10.300pk\n", "mf made no cmr10.tfm@KEPT\n", 0,
         {run, run + "/cmr10.300gf", run + "/cmr10.log", run + "/gftopk-errors", run + "/mf-terminal"}},
        {"terminated while METAFONT runs",
         {{"FAKE_TERMINATE", "yes"}, {"FAKE_SIGNAL", "TERM"}, {"FAKE_SIGNAL_FROM", "mf"}}, "", "", 128 + SIGTERM, {}},
        {"terminated while the converter runs",
         {{"FAKE_TERMINATE", "yes"}, {"FAKE_SIGNAL", "TERM"}, {"FAKE_SIGNAL_FROM", "gftopk"}}, "", "", 128 + SIGTERM,
         {}},
        {"interrupted", {{"FAKE_INTERRUPT", "yes"}}, "", "", 1, {}},
        {"the PK font cannot be filed", {{"MAKETEX_PKDIR", "@/blocker/pk"}}, "", "@/blocker: Not a directory\n", 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installation install;
        install.tree.write("blocker", "a file");
        auto in_tree = [&](std::string text) {
            for (std::size_t at = text.find("@/"); at != std::string::npos; at = text.find("@/", at)) {
                text.replace(at, 1, install.tree.root);
            }
            return text;
        };
        std::map<std::string, std::string> env = keep_failed;
        for (const auto& [name, value] : c.env) env[name] = in_tree(value);
        auto result = install.smith(cmr10_at_300, env);
        EXPECT_EQ(outcome_of(result),
                  (outcome{in_tree(c.out), with_run_directory(in_tree(c.err), install, true), c.status}));
        EXPECT_EQ(generic(left_in(install, "texmf/fonts/tmp")), c.left);
    }
}

// Without a TFM file MakeTeXTFM still succeeds, as METAFONT did; under
// kpathsea's name, which answers with the file's path, the run fails.
TEST(Run, ATfmFormThatMakesNoTfmFileSaysSo) {
    for (const auto& [form, status] : {std::pair{"MakeTeXTFM", 0}, std::pair{"mktextfm", 1}}) {
        SCOPED_TRACE(form);
        installation install;
        std::filesystem::create_symlink(FONTSMITH, install.bin + "/" + form);
        auto result = install.smith({"cmr10"}, {{"FAKE_MF_WRITES", "cmr10.log"}}, install.bin + "/" + form);
        EXPECT_EQ(outcome_of(result), (outcome{"", "mf made no cmr10.tfm\n", status}));
        EXPECT_EQ(install.listing("texmf"), (names{"fonts", "fonts/tmp"}));
    }
}

// fontsmith alone under a file size limit (a full file system, as far as its
// copy is concerned), with SIGXFSZ ignored from the start or not: either way
// the write fails instead of ending the run.
test_support::run_result smith_limited(const installation& install, std::size_t limit, bool size_signal_ignored,
                                       const std::map<std::string, std::string>& env) {
    test_support::run_request request;
    request.program = "/bin/sh";
    std::string trap = size_signal_ignored ? "trap '' XFSZ; " : "";
    request.args = {"-c", trap + "exec prlimit --fsize=" + std::to_string(limit) + ": \"$@\"", "sh", FONTSMITH};
    request.args.insert(request.args.end(), cmr10_at_300.begin(), cmr10_at_300.end());
    request.clear_env = true;
    request.set_env = {{"PATH", install.bin + ":/usr/bin:/bin"}, {"TEXMFCNF", install.cnf},
                       {"FAKE_RECORD", install.record}};
    for (const auto& [name, value] : env) request.set_env[name] = value;
    request.cwd = install.start;
    return test_support::run(request);
}

TEST(Run, ACopyThatFailsPartWayLeavesTheDestinationAsItWas) {
    if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit";
    for (bool size_signal_ignored : {true, false}) {
        SCOPED_TRACE(size_signal_ignored ? "SIGXFSZ ignored" : "SIGXFSZ at its default");
        installation install;
        install.tree.write("texmf/fonts/pk/ljfour/cmr10.300pk", "old pk");
        auto result = smith_limited(install, 100000, size_signal_ignored, {{"FAKE_SIZE", "300000"}});
        const std::string destination = install.texmf + "/fonts/pk/ljfour/cmr10.300pk";
        const std::string tfm_destination = install.texmf + "/fonts/tfm/cmr10.tfm";
        EXPECT_EQ(outcome_of(result),
                  (outcome{"", destination + ": File too large\n" + tfm_destination + ": File too large\n", 1}));
        EXPECT_EQ(read_file(destination), "old pk");
        EXPECT_EQ(install.listing("texmf/fonts/pk/ljfour"), names{"cmr10.300pk"}) << "no partial file beside it";
        EXPECT_EQ(install.listing("texmf/fonts/tmp"), names{});
        EXPECT_EQ(install.listing("texmf/fonts/tfm"), names{}) << "the TFM copy failed the same way";
    }
}

// Runs for the same font that meet while METAFONT runs: each succeeds, the
// font is filed once, whole, and ls-R, where there is one, lists each file
// once however many runs made it.
TEST(Run, RunsAtTheSameTimeForTheSameFontAllSucceedAndFileItOnce) {
    const std::string header = "% ls-R -- filename database for kpathsea; do not change this line.\n";
    for (bool with_database : {false, true}) {
        SCOPED_TRACE(with_database ? "with ls-R" : "without ls-R");
        installation install;
        if (with_database) install.tree.write("texmf/ls-R", header);
        constexpr int runs = 6;
        install.tree.make_dir("meet");
        const std::map<std::string, std::string> env = {{"FAKE_RENDEZVOUS", install.tree.path("meet")},
                                                        {"FAKE_PEERS", std::to_string(runs)},
                                                        {"FAKE_SIZE", "2000000"}};
        std::vector<std::future<test_support::run_result>> started;
        for (int i = 0; i < runs; ++i) {
            started.push_back(std::async(std::launch::async, [&] { return install.smith(cmr10_at_300, env); }));
        }
        for (auto& run : started) {
            EXPECT_EQ(outcome_of(run.get()), (outcome{install.texmf + "/fonts/pk/ljfour/cmr10.300pk\n", "", 0}));
        }
        EXPECT_EQ(install.listing("texmf/fonts"),
                  (names{"pk", "pk/ljfour", "pk/ljfour/cmr10.300pk", "tfm", "tfm/cmr10.tfm", "tmp"}));
        EXPECT_TRUE(read_file(install.texmf + "/fonts/pk/ljfour/cmr10.300pk") == made_bytes("cmr10.300pk", "cmr10", 2000000));
        EXPECT_TRUE(read_file(install.texmf + "/fonts/tfm/cmr10.tfm") == made_bytes("cmr10.tfm", "cmr10", 2000000));
        if (with_database) {
            const std::string pk = "\n" + install.texmf + "/fonts/pk/ljfour:\ncmr10.300pk\n";
            const std::string tfm = "\n" + install.texmf + "/fonts/tfm:\ncmr10.tfm\n";
            const std::string database = read_file(install.texmf + "/ls-R");
            EXPECT_TRUE(database == header + pk + tfm || database == header + tfm + pk) << database;
        } else {
            EXPECT_FALSE(test_support::file_exists(install.texmf + "/ls-R"));
        }
    }
}

// Runs for one font that overlap without meeting (some begin after another
// filed the font), or come one after the other, and a font that ls-R lists
// already: each file is listed once, whatever the header's form.
TEST(Run, OverlappingRunsListEachFileOnce) {
    const std::string header = "% ls-R -- filename database for kpathsea; do not change this line.\n";
    struct listing_case {
        const char* what;
        int at_once, one_after_another;
        std::string listed;  // in ls-R before, after the header ("@" for the tree)
    };
    const listing_case cases[] = {
        {"many at once", 40, 1, ""},
        {"one after another", 1, 3, ""},
        {"listed with the tree's absolute path", 1, 1, "\n@/fonts/pk/ljfour:\nother.300pk\ncmr10.300pk\n\n@/x:\n"},
        {"listed relative to the tree", 1, 1, "\n./fonts/pk/ljfour:\ncmr10.300pk\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installation install;
        std::string listed = std::regex_replace(c.listed, std::regex("@"), install.texmf);
        install.tree.write("texmf/ls-R", header + listed);
        if (!listed.empty()) install.tree.write("texmf/fonts/pk/ljfour/cmr10.300pk", "an older one");
        for (int round = 0; round < c.one_after_another; ++round) {
            std::vector<std::future<test_support::run_result>> started;
            for (int i = 0; i < c.at_once; ++i) {
                started.push_back(std::async(std::launch::async, [&] { return install.smith(cmr10_at_300); }));
            }
            for (auto& run : started) {
                EXPECT_EQ(outcome_of(run.get()), (outcome{install.texmf + "/fonts/pk/ljfour/cmr10.300pk\n", "", 0}));
            }
        }
        const std::string pk = listed.empty() ? "\n" + install.texmf + "/fonts/pk/ljfour:\ncmr10.300pk\n" : "";
        const std::string tfm = "\n" + install.texmf + "/fonts/tfm:\ncmr10.tfm\n";
        const std::string database = read_file(install.texmf + "/ls-R");
        EXPECT_TRUE(database == header + listed + pk + tfm || database == header + listed + tfm + pk) << database;
    }
}

}  // namespace

namespace {

// Whatever METAFONT left goes with a successful run: in nullmode at other
// than 300 dpi its GF file has another name than the run would guess.
TEST(Run, ASuccessfulTfmRunLeavesNothingInTheWorkDirectory) {
    for (const char* writes : {"cmr10.log cmr10.tfm cmr10.2602gf", "cmr10.log cmr10.tfm cmr10.300gf"}) {
        SCOPED_TRACE(writes);
        installation install;
        auto result = install.smith({"cmr10"}, {{"FAKE_MF_WRITES", writes}}, "MakeTeXTFM");
        EXPECT_EQ(outcome_of(result), (outcome{"", "", 0}));
        EXPECT_EQ(install.listing("texmf"), (names{"fonts", "fonts/tfm", "fonts/tfm/cmr10.tfm", "fonts/tmp"}));
    }
}

// The work directory is entered before anything runs, or the run goes no
// further.
TEST(Run, AWorkDirectoryThatCannotBeEnteredEndsTheRun) {
    installation install;
    install.tree.write("texmf/fonts/tmp", "a file");
    auto result = install.smith(cmr10_at_300);
    EXPECT_EQ(outcome_of(result), (outcome{"", "No tree in TEXMF can be written: " + install.texmf + " (" +
                                                   install.texmf + "/fonts/tmp: Not a directory)\n",
                                           1}));
    EXPECT_EQ(install.recorded(), "");
    EXPECT_EQ(install.listing("start"), names{});
    EXPECT_EQ(install.listing("texmf"), (names{"fonts", "fonts/tmp"}));
}

// A random source that gives nothing leaves no name to draw for the run's
// own directory: the run says why and ends, never waits for one.
TEST(Run, ARandomSourceThatFailsEndsTheRun) {
    installation install;
    test_support::run_request request;
    request.program = FONTSMITH;
    request.args = cmr10_at_300;
    request.clear_env = true;
    request.set_env = {{"PATH", install.bin},
                       {"TEXMFCNF", install.cnf},
                       {"FAKE_RECORD", install.record},
                       {"LD_PRELOAD", FAILING_CALLS},
                       {"FAIL_GETRANDOM", "1"}};
    request.cwd = install.start;
    request.timeout = std::chrono::seconds(20);
    EXPECT_EQ(outcome_of(test_support::run(request)),
              (outcome{"", "No tree in TEXMF can be written: " + install.texmf + " (" + install.texmf +
                               "/fonts/tmp: Function not implemented)\n",
                       1}));
    EXPECT_EQ(install.recorded(), "");
    EXPECT_EQ(install.listing("texmf"), (names{"fonts", "fonts/tmp"}));
}

// The run's own directory is entered before anything runs, or the run goes
// no further: the programs would run, and the fonts be filed from, wherever
// the run happened to be.
TEST(Run, ARunDirectoryThatCannotBeEnteredEndsTheRun) {
    installation install;
    auto result = install.smith(cmr10_at_300, {{"LD_PRELOAD", FAILING_CALLS}, {"FAIL_FCHDIR", "yes"}});
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(std::regex_match(result.err, std::regex(install.texmf +
                                                        "/fonts/tmp/fontsmith-[a-z0-9]{6}: Permission denied\n")))
        << result.err;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(install.recorded(), "");
    EXPECT_EQ(install.listing("start"), names{});
    EXPECT_EQ(install.listing("texmf"), (names{"fonts", "fonts/tmp"})) << "the run's directory goes";
}

// A file system that gives the directories made there to another user (root
// squashed on NFS) is no place for root's programs to run in, since that
// user may write there: the tree is refused, and nothing is left of the
// directories tried.
TEST(Run, ARunDirectoryThatComesOutAnotherUsersIsRemovedAndTheTreeRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a directory away";
    installation install;
    auto result = install.smith(cmr10_at_300, {{"LD_PRELOAD", FAILING_CALLS}, {"MKDIRAT_OWNER", "65534"}});
    EXPECT_EQ(outcome_of(result), (outcome{"", "No tree in TEXMF can be written: " + install.texmf + " (" +
                                                   install.texmf + "/fonts/tmp: Operation not permitted)\n",
                                           1}));
    EXPECT_EQ(install.recorded(), "") << "nothing ran";
    EXPECT_EQ(install.listing("texmf"), (names{"fonts", "fonts/tmp"}));
}

TEST(Run, AFullStandardOutputIsReported) {
    test_support::run_request request;
    installation install;
    request.program = "/bin/sh";
    request.args = {"-c", "exec \"$@\" >/dev/full", "sh", FONTSMITH};
    request.args.insert(request.args.end(), cmr10_at_300.begin(), cmr10_at_300.end());
    request.clear_env = true;
    request.set_env = {{"PATH", install.bin}, {"TEXMFCNF", install.cnf}, {"FAKE_RECORD", install.record}};
    request.cwd = install.start;
    EXPECT_EQ(outcome_of(test_support::run(request)), (outcome{"", "standard output: No space left on device\n", 1}));
}

// fontsmith needs texmf.cnf's values alone: kpathsea's databases are not
// read (kpathsea would have warned about this one, which lists nothing).
TEST(Run, TheFilenameDatabaseIsNotRead) {
    installation install("TEXMFDBS = $TEXMF\n");
    const std::string header = "% ls-R -- filename database for kpathsea; do not change this line.\n";
    install.tree.write("texmf/ls-R", header);
    auto result = install.smith(cmr10_at_300);
    EXPECT_EQ(outcome_of(result), (outcome{install.texmf + "/fonts/pk/ljfour/cmr10.300pk\n", "", 0}));
    EXPECT_EQ(read_file(install.texmf + "/ls-R"), header + "\n" + install.texmf + "/fonts/pk/ljfour:\ncmr10.300pk\n\n" +
                                                      install.texmf + "/fonts/tfm:\ncmr10.tfm\n");
}

// A full file system part-way through an append would leave the start of a
// section, which the next append turns into a bogus entry.
TEST(Run, AnAppendToTheDatabaseThatFailsPartWayIsUndone) {
    if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit";
    installation install;
    const std::string listing = "% ls-R -- filename database for kpathsea; do not change this line.\n" +
                                std::string(150, 'x') + "\n";
    install.tree.write("texmf/ls-R", listing);
    // Room for the 50-byte fonts and 10 bytes more in ls-R.
    auto result = smith_limited(install, listing.size() + 10, true, {{"FAKE_SIZE", "50"}});
    const std::string database = install.texmf + "/ls-R";
    EXPECT_EQ(outcome_of(result), (outcome{install.texmf + "/fonts/pk/ljfour/cmr10.300pk\n",
                                           database + ": File too large\n" + database + ": File too large\n", 0}));
    EXPECT_EQ(read_file(database), listing);
}

}  // namespace

namespace {

// Anyone who may read ls-R may lock it, and hold the lock as long as they
// like: the run waits a little for the lock, then files the fonts without
// the append, and says so, rather than wait as long as the holder likes.
TEST(Run, AnAppendToADatabaseSomeoneHoldsLockedIsGivenUp) {
    installation install;
    const std::string header = "% ls-R -- filename database for kpathsea; do not change this line.\n";
    install.tree.write("texmf/ls-R", header);
    const std::string database = install.texmf + "/ls-R";
    int holder = open(database.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_SH), 0);
    auto running = std::async(std::launch::async, [&] { return install.smith(cmr10_at_300); });
    bool ended = running.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    close(holder);
    EXPECT_TRUE(ended) << "still waiting for the lock after 20 seconds";
    const std::string locked = database + ": still locked by another process after 2 seconds\n";
    EXPECT_EQ(outcome_of(running.get()),
              (outcome{install.texmf + "/fonts/pk/ljfour/cmr10.300pk\n", locked + locked, 0}));
    EXPECT_EQ(read_file(database), header);
    EXPECT_EQ(install.listing("texmf/fonts"), (names{"pk", "pk/ljfour", "pk/ljfour/cmr10.300pk", "tfm", "tfm/cmr10.tfm", "tmp"}));
}

}  // namespace

namespace {

// Relative places are read from the directory fontsmith was started in,
// before any directory change, and the printed path is absolute.
TEST(Run, RelativePlacesAreTakenFromTheStartDirectory) {
    installation install("", false);
    auto result = install.smith(cmr10_at_300, {{"TEXMF", "../texmf"}, {"MAKETEX_PKDIR", "pk"}, {"MAKETEX_TFMDIR", "../tfm"}});
    EXPECT_EQ(outcome_of(result), (outcome{install.start + "/pk/cmr10.300pk\n", "", 0}));
    EXPECT_EQ(install.listing("start"), (names{"pk", "pk/cmr10.300pk"}));
    EXPECT_TRUE(file_exists(install.tree.path("tfm/cmr10.tfm")));
    EXPECT_EQ(install.listing("texmf"), (names{"fonts", "fonts/tmp"}));
}

// A tree typed with a trailing separator is joined without another one.
TEST(Run, ATreeTypedWithATrailingSeparatorIsJoinedWithoutAnother) {
    for (const char* separator : {"/", "\\"}) {
        SCOPED_TRACE(separator);
        installation install;
        auto result = install.smith(cmr10_at_300, {{"TEXMF", install.texmf + separator}});
        EXPECT_EQ(outcome_of(result),
                  (outcome{install.texmf + separator + "fonts/pk/ljfour/cmr10.300pk\n", "", 0}));
    }
}

TEST(Run, ATexmfThatNamesNoTreeEndsTheRun) {
    for (const char* texmf : {"", "{}", "!!", "::", "{,}"}) {
        SCOPED_TRACE(texmf);
        installation install("", false);
        auto result = install.smith(cmr10_at_300, {{"TEXMF", texmf}});
        EXPECT_EQ(outcome_of(result), (outcome{"", "TEXMF names no tree.\n", 1}));
        EXPECT_EQ(install.recorded(), "");
        EXPECT_EQ(install.listing("start"), names{});
    }
}

}  // namespace

namespace {

// kpathsea leaves a variable that is defined nowhere as it was typed: such an
// element is no tree, and is never made where TeX runs.
TEST(Run, ATexmfElementWithAnUndefinedVariableIsPassedOver) {
    struct element_case {
        const char* what;
        std::string before_tree;  // TEXMF up to the tree, "" for none
        std::string err;
    };
    const std::string passed_over = " passed over: it names a variable defined nowhere.\n";
    const element_case cases[] = {
        {"ahead of a tree", "{$NOSUCHTREE,", "TEXMF: $NOSUCHTREE" + passed_over},
        {"inside a path, among marks", "!!$NOSUCH/texmf:!!texmf$NOSUCH:",
         "TEXMF: $NOSUCH/texmf" + passed_over + "TEXMF: texmf$NOSUCH" + passed_over},
        {"alone", "", "TEXMF: $NOSUCHTREE" + passed_over + "TEXMF names no tree.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installation install("", false);
        bool with_tree = !c.before_tree.empty();
        std::string texmf = with_tree ? c.before_tree + install.texmf + (c.before_tree[0] == '{' ? "}" : "")
                                      : "$NOSUCHTREE";
        auto result = install.smith(cmr10_at_300, {{"TEXMF", texmf}});
        EXPECT_EQ(outcome_of(result), (outcome{with_tree ? install.texmf + "/fonts/pk/ljfour/cmr10.300pk\n" : "",
                                               c.err, with_tree ? 0 : 1}));
        EXPECT_EQ(install.listing("start"), names{}) << "nothing made where TeX runs";
    }
}

}  // namespace
