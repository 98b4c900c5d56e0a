// scripts/demo on the built programs, in a temporary directory: its steps in
// order, and every product read back with the engines and TeX's own tools;
// then a second run that removes its installation and leaves nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "tests/support/process.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;
using test_support::run_request;
using test_support::run_result;
using test_support::temp_tree;

namespace {

// The steps, in order, as the demo names them.
const std::vector<std::string> step_titles = {
    "bakemf builds the METAFONT base mf from demobase.mf",
    "baketex builds the TeX format demo from demo.tex",
    "treelist writes ls-R at the tree's root",
    "the format's launcher typesets story.tex; kpathsea makes the TFM",
    "kpsewhich asks for the PK font at 300 dpi, as a DVI driver would",
    "kpsewhich finds the new PK font through ls-R alone",
    "fontsmith by hand at 600 dpi, then MakeTeXTFM for the TFM file",
    "dpmiprobe under DOSBox, bare and with the test DPMI host",
};

struct DemoRun {
    temp_tree scratch;  // the demo's TMPDIR and HOME
    run_result result;

    explicit DemoRun(bool keep, const std::string& build = BUILD_DIR) {
        scratch.make_dir("tmp");
        scratch.make_dir("home");
        run_request request;
        request.program = TOP_DIR "/scripts/demo";
        request.args = {build};
        request.set_env["TMPDIR"] = scratch.path("tmp");
        request.set_env["HOME"] = scratch.path("home");
        if (keep) {
            request.set_env["KEEP_DEMO"] = "1";
        } else {
            request.unset_env = {"KEEP_DEMO"};
        }
        result = test_support::run(request);
    }

    // The step lines: "N. TITLE   T.TT s", in order.
    std::vector<std::string> titles() const {
        std::vector<std::string> found;
        std::regex line(R"(^ ?(\d+)\. (.*\S) +\d+\.\d\d s$)");
        std::istringstream lines(result.out);
        for (std::string text; std::getline(lines, text);) {
            std::smatch m;
            if (std::regex_match(text, m, line)) found.push_back(m[2]);
        }
        return found;
    }
};

// Runs a command of the kept installation: its bin directory alone on PATH
// and its own texmf.cnf.
run_result in_installation(const std::string& demo, const std::string& program,
                           const std::vector<std::string>& args) {
    run_request request;
    request.program = demo + "/bin/" + program;
    request.args = args;
    request.clear_env = true;
    request.set_env = {{"PATH", demo + "/bin"}, {"TEXMFCNF", demo + "/texmf/web2c"}, {"HOME", demo}};
    request.cwd = demo + "/work";
    return test_support::run(request);
}

// ls-R as kpathsea reads it: the names below each header.
std::map<std::string, std::set<std::string>> read_database(const std::string& path) {
    std::map<std::string, std::set<std::string>> sections;
    std::istringstream lines(test_support::read_file(path));
    std::string directory;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        if (line.back() == ':') {
            directory = line.substr(0, line.size() - 1);
            sections[directory];
        } else {
            sections[directory].insert(line);
        }
    }
    return sections;
}

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Demo, BuildsTheInstallationAndEveryProductReadsBack) {
    DemoRun run(true);
    ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    EXPECT_EQ(run.titles(), step_titles) << run.result.out;
    EXPECT_FALSE(holds(run.result.out, "FAILED")) << run.result.out;

    // The place is named, inside TMPDIR.
    std::smatch kept;
    ASSERT_TRUE(std::regex_search(run.result.out, kept,
                                  std::regex("demo: done; the installation is kept in (\\S+) \\(KEEP_DEMO is set\\)\n$")))
        << run.result.out;
    std::string demo = kept[1];
    EXPECT_EQ(fs::path(demo).parent_path(), fs::path(run.scratch.path("tmp")));
    std::string texmf = demo + "/texmf";

    // The base and the format load in the engines, through their launchers.
    run_result base = in_installation(demo, "runstub", {"mf", "\\message decimal mode_resolution[demohigh]; end"});
    EXPECT_EQ(base.status, 0) << base.out << base.err;
    EXPECT_TRUE(holds(base.out, "(preloaded base=mf)\n600\n")) << base.out;
    run_result format = in_installation(demo, "runstub", {"demo", "\\message{[\\meaning\\bye]}\\end"});
    EXPECT_EQ(format.status, 0) << format.out << format.err;
    EXPECT_TRUE(holds(format.out, "(preloaded format=demo)\nthe demo format [macro:->\\par \\vfill \\penalty -10000\\end ]"))
        << format.out;

    // The fonts are where fontsmith files them, and read back.
    std::string pk = texmf + "/fonts/pk/demomode/demofont.300pk";
    EXPECT_TRUE(holds(run.result.out, "fontsmith printed texmf/fonts/pk/demohigh/demofont.600pk; MakeTeXTFM printed nothing and filed texmf/fonts/tfm/demofont.tfm\n"))
        << run.result.out;
    std::string tfm = texmf + "/fonts/tfm/demofont.tfm";
    run_result pk_read = in_installation(demo, "pktype", {pk});
    EXPECT_EQ(pk_read.status, 0) << pk_read.out << pk_read.err;
    EXPECT_TRUE(holds(pk_read.out, "(300 dpi)")) << pk_read.out;
    EXPECT_TRUE(holds(pk_read.out, "Character = 65 ")) << pk_read.out;
    EXPECT_TRUE(holds(pk_read.out, "Character = 66 ")) << pk_read.out;
    run_result tfm_read = in_installation(demo, "tftopl", {tfm});
    EXPECT_EQ(tfm_read.status, 0) << tfm_read.err;
    EXPECT_TRUE(holds(tfm_read.out, "(CHARACTER C A\n   (CHARWD R 0.8)\n   (CHARHT R 0.7)\n   )\n")) << tfm_read.out;
    EXPECT_TRUE(holds(tfm_read.out, "(CHARACTER C B\n")) << tfm_read.out;

    // The document names the font made for it and sets its letters.
    run_result dvi = in_installation(demo, "dvitype", {demo + "/work/story.dvi"});
    EXPECT_EQ(dvi.status, 0) << dvi.err;
    EXPECT_TRUE(holds(dvi.out, "Font 0: demofont---loaded at size 655360 DVI units")) << dvi.out;
    EXPECT_TRUE(holds(dvi.out, ": setchar65 ")) << dvi.out;
    EXPECT_TRUE(holds(dvi.out, ": setchar66 ")) << dvi.out;

    // ls-R lists the tree: every file under its directory's header, the
    // fonts made after the listing included. fontsmith's work directory came
    // later and is only used by it.
    auto sections = read_database(texmf + "/ls-R");
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(texmf)) {
        if (!entry.is_regular_file() || holds(entry.path().string(), "/fonts/tmp/")) continue;
        ++files;
        std::string directory = entry.path().parent_path().string();
        EXPECT_TRUE(sections[directory].count(entry.path().filename().string()))
            << entry.path() << " is not in ls-R";
    }
    EXPECT_GE(files, 10);
    EXPECT_TRUE(sections[texmf + "/fonts/pk/demomode"].count("demofont.300pk"));
    EXPECT_TRUE(sections[texmf + "/fonts/tfm"].count("demofont.tfm"));

    // The DOS program ran under DOSBox.
    EXPECT_TRUE(holds(run.result.out, "bare:           DPMI: not available.\n")) << run.result.out;
    EXPECT_TRUE(holds(run.result.out, "with the host:  DPMI: version 0.90\n")) << run.result.out;

    // Nothing was written to HOME.
    EXPECT_TRUE(fs::is_empty(run.scratch.path("home")));
}

TEST(Demo, RemovesItsInstallationWithWipetreeAndLeavesNothing) {
    DemoRun run(false);
    ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    std::vector<std::string> expected = step_titles;
    expected.push_back("wipetree -f removes the installation");
    EXPECT_EQ(run.titles(), expected) << run.result.out;
    EXPECT_TRUE(holds(run.result.out, "\ndemo: done\n")) << run.result.out;
    EXPECT_TRUE(fs::is_empty(run.scratch.path("tmp")));
    EXPECT_TRUE(fs::is_empty(run.scratch.path("home")));
}

TEST(Demo, AFailingStepStopsItWithTheStepsNameAndTheProgramsMessages) {
    // A build whose fmtbaker fails with a message of its own; the rest is the
    // real build's.
    temp_tree build;
    for (const char* file : {"packaging/kpathsea_makers.txt", "dpmiprobe/DPMIPROB.EXE",
                             "tests/dpmiprobe/TESTHOST.COM", "runstub/runstub", "treelist/treelist",
                             "fontsmith/fontsmith", "wipetree/wipetree"}) {
        fs::create_directories(fs::path(build.path(file)).parent_path());
        fs::create_symlink(std::string(BUILD_DIR "/") + file, build.path(file));
    }
    build.write("fmtbaker/fmtbaker", "#!/bin/sh\necho \"$0: broken on purpose\" >&2\nexit 3\n");
    fs::permissions(build.path("fmtbaker/fmtbaker"), fs::perms::owner_all);

    DemoRun run(false, build.root);
    EXPECT_EQ(run.result.status, 1);
    std::smatch failed;
    ASSERT_TRUE(std::regex_search(run.result.out, failed,
                                  std::regex(" 1\\. bakemf builds the METAFONT base mf from demobase\\.mf: FAILED \\(status 3\\)\n"
                                             "    (\\S+): broken on purpose\n$")))
        << run.result.out;
    EXPECT_EQ(fs::path(failed[1].str()).filename(), "bakemf");
    EXPECT_TRUE(fs::is_empty(run.scratch.path("tmp"))) << "the installation was left";
}

}  // namespace
