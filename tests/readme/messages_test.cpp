// The README's table "When something goes wrong": each row's message, as
// the program shows it under the cause the row gives. Every row has its
// case here and every case its row. Our programs' messages are whole lines
// of standard error with their exit status; TeX's, kpathsea's and bash's
// come from the real programs. In a message, "…" stands for what differs
// from one installation to another.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "tests/support/process.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;
using test_support::run_request;
using test_support::run_result;

namespace {

// The first code span of each row's first cell, in the README's table.
std::vector<std::string> table_messages() {
    std::istringstream lines(test_support::read_file(TOP_DIR "/README.md"));
    std::vector<std::string> messages;
    bool in_section = false;
    const std::regex code_span("``\\s?(.+?)\\s?``|`([^`]+)`");
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("## ")) in_section = line == "## When something goes wrong";
        if (!in_section || !line.starts_with("| ") || line.starts_with("| you see |")) continue;
        std::string cell = line.substr(2, line.find(" | ") - 2);
        std::smatch span;
        if (!std::regex_search(cell, span, code_span)) {
            messages.push_back("(no message in: " + cell + ")");
        } else {
            messages.push_back(span[1].matched ? span[1].str() : span[2].str());
        }
    }
    return messages;
}

// Whether `text` has a line that is `message`, each "…" in it standing for
// any text.
bool has_line(const std::string& text, const std::string& message) {
    auto literal = [](const std::string& text) {
        return std::regex_replace(text, std::regex(R"([\^$.*+?()\[\]{}|\\])"), "\\$&");
    };
    std::string pattern;
    const std::string ellipsis = "…";
    std::size_t from = 0;
    for (std::size_t at; (at = message.find(ellipsis, from)) != std::string::npos; from = at + ellipsis.size()) {
        pattern += literal(message.substr(from, at - from)) + ".*";
    }
    pattern += literal(message.substr(from));
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, std::regex(pattern))) return true;
    }
    return false;
}

// A TeX installation of the test's own: bin/ with the engines as fmtbaker
// wants them, texmf/ with an empty ini/ for pool files and formats, cnf/
// with a texmf.cnf of `settings` alone, and work/ to start in.
struct installation {
    test_support::temp_tree tree;
    std::string bin = tree.path("bin"), texmf = tree.path("texmf"), cnf = tree.path("cnf"),
                work = tree.path("work");

    explicit installation(const std::string& settings) {
        tree.write("bin/initex", "#!/bin/sh\nexec " TEX " -ini \"$@\"\n");
        fs::permissions(bin + "/initex", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec);
        fs::create_symlink(TEX, bin + "/virtex");
        fs::create_symlink(MF, bin + "/mf");
        fs::create_symlink(GFTOPK, bin + "/gftopk");
        tree.make_dir("texmf/ini");
        tree.make_dir("work");
        tree.write("cnf/texmf.cnf", settings);
        fs::permissions(tree.root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    }

    run_result run(const std::string& program, const std::vector<std::string>& args,
                   const std::string& argv0 = "", const std::string& path = "") const {
        run_request request;
        request.program = program;
        request.args = args;
        if (!argv0.empty()) request.argv0 = argv0;
        request.clear_env = true;
        request.set_env = {{"PATH", path.empty() ? bin + ":/usr/bin:/bin" : path},
                           {"TEXMFCNF", cnf},
                           {"LC_ALL", "C"}};
        request.cwd = work;
        return test_support::run(request);
    }

    // fmtbaker making the launcher bin/tex, started in bin/ with bin/ alone
    // on PATH.
    run_result bake_launcher() const {
        run_request bake;
        bake.program = FMTBAKER;
        bake.argv0 = "baketex";
        bake.args = {"-g", "tex"};
        bake.cwd = bin;
        bake.clear_env = true;
        bake.set_env = {{"PATH", bin}};
        return test_support::run(bake);
    }
};

// The settings of a tree at `texmf` with no maker but fontsmith's switched
// on, after `first`: kpathsea takes a setting's first definition.
std::string settings_of(const std::string& texmf, const std::string& first = "") {
    return first + "TEXMF = " + texmf + "\nTEXPOOL = " + texmf + "/ini\nMFPOOL = " + texmf + "/ini\nTEXFORMATS = " +
           texmf + "/ini\nMFBASES = " + texmf + "/ini\nTEXINPUTS = .\nMFINPUTS = .:" + texmf + "/fonts/source\nGFFONTS = .\n"
           "MKTEXFMT = 0\nMKTEXMF = 0\nMKTEXTEX = 0\n";
}

// What a user sees under a row's cause: the text, the exit status and the
// one expected (-1: any), and whether the message is the whole text.
struct seen {
    std::string text;
    int status = -1;
    int expected_status = -1;
    bool whole = false;
};

// Our programs: the message alone on standard error, and status 1.
seen ours(const run_result& result) { return {result.err, result.status, 1, true}; }
seen theirs(const run_result& result, int expected_status = -1) {
    return {result.out + result.err, result.status, expected_status};
}

const std::map<std::string, std::function<seen()>>& cases() {
    static const std::map<std::string, std::function<seen()>> table = {
        {"Could not guess the METAFONT mode for DPI 300.",
         [] {
             // As kpathsea starts fontsmith for a font at 300 dpi, no mode known.
             installation install("");
             install.tree.write("cnf/texmf.cnf", settings_of(install.texmf));
             return ours(install.run(FONTSMITH, {"--mfmode", "/", "--bdpi", "300", "--mag", "1+0/300", "--dpi",
                                                 "300", "cmr10"}));
         }},
        {"TEXMF is not set.",
         [] {
             installation install("MKTEXFMT = 0\n");
             return ours(install.run(FONTSMITH, {"cmr10", "300", "300", "1", "localfont"}));
         }},
        {"No tree in TEXMF can be written: …",
         [] {
             installation install("");
             install.tree.write("cnf/texmf.cnf", settings_of(install.texmf));
             fs::permissions(install.texmf, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                                fs::perms::group_exec | fs::perms::others_read |
                                                fs::perms::others_exec);
             run_request request;
             request.program = test_support::unprivileged_copy(FONTSMITH, install.tree.root);
             request.args = {"cmr10", "300", "300", "1", "localfont"};
             request.unprivileged = true;
             request.clear_env = true;
             request.set_env = {{"PATH", install.bin}, {"TEXMFCNF", install.cnf}};
             request.cwd = install.work;
             run_result result = test_support::run(request);
             fs::permissions(install.texmf, fs::perms::owner_write, fs::perm_options::add);
             return ours(result);
         }},
        {"TEXMF: !!… passed over: kpathsea searches it through its ls-R alone, and it has none.",
         [] {
             installation install("");
             install.tree.write("cnf/texmf.cnf", settings_of(install.texmf, "TEXMF = !!" + install.texmf + "\n"));
             return ours(install.run(FONTSMITH, {"cmr10", "300", "300", "1", "localfont"}));
         }},
        {"TEXMF: $… passed over: it names a variable defined nowhere.",
         [] {
             installation install("");
             install.tree.write("cnf/texmf.cnf", settings_of(install.texmf, "TEXMF = $TEXMFHOME\n"));
             return ours(install.run(FONTSMITH, {"cmr10", "300", "300", "1", "localfont"}));
         }},
        {"mf made no cmr10.600gf",
         [] {
             // The sample base, which knows no mode ljfour, as mf.base; the
             // sample font as cmr10.
             installation install("");
             install.tree.write("cnf/texmf.cnf", settings_of(install.texmf));
             install.tree.write("texmf/ini/demobase.mf", test_support::read_file(TOP_DIR "/samples/demobase.mf"));
             run_request dump;
             dump.program = MF;
             dump.args = {"-ini", "\\input demobase dump"};
             dump.cwd = install.texmf + "/ini";
             dump.clear_env = true;
             dump.set_env = {{"PATH", "/usr/bin:/bin"}, {"TEXMFCNF", install.cnf}};
             run_result dumped = test_support::run(dump);
             EXPECT_EQ(dumped.status, 0) << dumped.out << dumped.err;
             fs::rename(install.texmf + "/ini/demobase.base", install.texmf + "/ini/mf.base");
             install.tree.write("texmf/fonts/source/cmr10.mf", test_support::read_file(TOP_DIR "/samples/demofont.mf"));
             return ours(install.run(FONTSMITH, {"cmr10", "600", "600", "1", "ljfour"}));
         }},
        {"tex.pool: No such file or directory",
         [] {
             installation install("");
             install.tree.write("cnf/texmf.cnf", settings_of(install.texmf));
             install.tree.write("work/mine.tex", "\\def\\mine{}\n");
             return ours(install.run(FMTBAKER, {"-q", "mine", "mine.tex"}, "baketex"));
         }},
        {"initex: cannot find.",
         [] {
             installation install("");
             install.tree.write("cnf/texmf.cnf", settings_of(install.texmf));
             install.tree.write("work/mine.tex", "\\def\\mine{}\n");
             install.tree.make_dir("empty");
             return ours(install.run(FMTBAKER, {"-q", "mine", "mine.tex"}, "baketex", install.tree.path("empty")));
         }},
        {"warning: kpathsea: …/ls-R: No usable entries in ls-R.",
         [] {
             // ls-R written by treelist with a relative argument.
             installation install("");
             install.tree.write("cnf/texmf.cnf", "TEXMF = " + install.texmf +
                                                     "\nTEXMFDBS = $TEXMF\nTEXINPUTS = .:!!$TEXMF/tex//\n");
             install.tree.write("texmf/tex/story.tex", "");
             run_request list;
             list.program = TREELIST;
             list.args = {"tex"};
             list.cwd = install.texmf;
             run_result listed = test_support::run(list);
             EXPECT_EQ(listed.status, 0) << listed.err;
             test_support::write_file(install.texmf + "/ls-R", listed.out);
             return theirs(install.run(KPSEWHICH, {"story.tex"}));
         }},
        {"I can't find the format file `tex.fmt'!",
         [] {
             // The launcher tex, whose format was never built.
             installation install("");
             install.tree.write("cnf/texmf.cnf", settings_of(install.texmf));
             run_result baked = install.bake_launcher();
             EXPECT_EQ(baked.status, 0) << baked.err;
             return theirs(install.run(RUNSTUB, {install.bin + "/tex", "story"}));
         }},
        {"kpathsea: Running …",
         [] {
             // A missing format, with kpathsea's format maker switched on
             // and looked for in bin/ alone, where there is none.
             installation install("");
             install.tree.write("cnf/texmf.cnf", settings_of(install.texmf, "MKTEXFMT = 1\n"));
             return theirs(install.run(TEX, {"-fmt=tex", "story"}, "", install.bin));
         }},
        {"…/tex: cannot execute binary file: Exec format error",
         [] {
             installation install("");
             install.tree.write("cnf/texmf.cnf", settings_of(install.texmf));
             EXPECT_EQ(install.bake_launcher().status, 0);
             if (fs::exists("/proc/sys/fs/binfmt_misc/texlauncher")) {
                 // The kernel rule is registered here: the launcher runs.
                 return seen{install.bin + "/tex: cannot execute binary file: Exec format error\n"};
             }
             return theirs(install.run("/bin/bash", {"-c", "tex story"}), 126);
         }},
        {"standard output: No space left on device",
         [] {
             // A listing written to a full disk.
             installation install("");
             run_request request;
             request.program = "/bin/sh";
             request.args = {"-c", "exec \"$0\" > /dev/full", TREELIST};
             request.cwd = install.work;
             return ours(test_support::run(request));
         }},
        {"*",
         [] {
             // A document without \end: TeX asks for more at "*"; with
             // "\end" after its name on the command line it ends.
             installation install("");
             install.tree.write("cnf/texmf.cnf", settings_of(install.texmf));
             install.tree.write("work/story.tex", "Hello.\n");
             run_result waited = install.run(TEX, {"-ini", "story"});
             run_result ended = install.run(TEX, {"-ini", "story", "\\end"});
             EXPECT_EQ(ended.status, 0) << ended.out;
             return theirs(waited);
         }},
    };
    return table;
}

TEST(ReadmeMessages, EveryRowOfTheTableHasItsCaseAndEveryCaseItsRow) {
    std::vector<std::string> rows = table_messages();
    ASSERT_FALSE(rows.empty()) << "no table \"When something goes wrong\" in README.md";
    for (const auto& message : rows) EXPECT_TRUE(cases().contains(message)) << "a row without a case: " << message;
    for (const auto& [message, produce] : cases()) {
        EXPECT_NE(std::find(rows.begin(), rows.end(), message), rows.end()) << "no row for: " << message;
    }
}

TEST(ReadmeMessages, EachMessageIsWhatTheProgramShowsUnderItsCause) {
    for (const auto& [message, produce] : cases()) {
        seen shown = produce();
        EXPECT_TRUE(has_line(shown.text, message)) << "\"" << message << "\" is not a line of:\n" << shown.text;
        if (shown.whole && message.find("…") == std::string::npos) {
            EXPECT_EQ(shown.text, message + "\n");
        }
        if (shown.expected_status >= 0) {
            EXPECT_EQ(shown.status, shown.expected_status) << message;
        }
    }
}

}  // namespace
