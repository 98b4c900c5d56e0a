// --help and --version on every program under each of its names, and the
// words around them: "--" ending wipetree's options, a FONT beginning with
// '-', and --help anywhere but first, which keeps its old meaning.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "tests/support/process.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;
using test_support::outcome;
using test_support::outcome_of;
using test_support::temp_tree;

namespace {

// Takes the name from the list file, so the case that starts FONTSMITH under it follows whatever
// that file says. The first matching line wins. With no such line it throws, which fails the test
// instead of running a program under an empty name.
std::string tfm_maker() {
    std::istringstream lines(test_support::read_file(KPATHSEA_MAKERS_LIST));
    for (std::string line; std::getline(lines, line);) {
        // The prefix is ten characters with its trailing space, so substr(10) leaves only the
        // name: "tfm_maker abc" gives "abc".
        if (line.starts_with("tfm_maker ")) return line.substr(10);
    }
    // The two strings are joined at compile time, so KPATHSEA_MAKERS_LIST has to be defined as a
    // string literal.
    throw std::runtime_error("no tfm maker in " KPATHSEA_MAKERS_LIST);
}

// The text begins with an empty line, unlike the other programs' usage. `example` is the word list
// for a full build, and its first word must be the basename, because the -g example is cut from
// it.
std::string fmtbaker_usage(const std::string& p, const std::string& formats, const std::string& example) {
    // With "mf plain.mf modes.mf" the examples end in "-s 256K mf plain.mf modes.mf" and "-g mf".
    // An example without a space would be used whole in both, since find then gives npos.
    return "\n" + p + " version 0.4\n\nUsage:\n  " + p + " [options] <basename> <input-1> [<input-2> ... <input-N>]\n" +
           "    Generate " + formats + " and executables in the proper directories.\n  " + p +
           " [options] -g <basename>\n    Generate only executables in the current directory.\n\nOptions:\n" +
           "  -q               Quiet mode.\n  -s <stack-size>  Amount of stack space.\n\nExamples:\n  " + p +
           " -s 256K " + example + "\n  " + p + " -g " + example.substr(0, example.find(' ')) + "\n";
}
// --help: the usage text, then every option the program takes.
const std::string help_and_version =
    "  --help     Print this text (as the first argument only).\n"
    "  --version  Print the name and version (as the first argument only).\n";
// The --help and --version lines are spelled out here instead of taken from help_and_version,
// because this option column is wider. A change to their wording has to be made in both places.
std::string fmtbaker_help(const std::string& p, const std::string& formats, const std::string& example) {
    return fmtbaker_usage(p, formats, example) +
           "\nEvery option:\n"
           "  -g               Write only the launcher, into the current directory.\n"
           "  -q               Quiet: the engine reads /dev/null, not the terminal, so\n"
           "                   that an error ends the build instead of waiting for an\n"
           "                   answer; the engine's output still shows.\n"
           "  -v               Not quiet (the default).\n"
           "  -s <stack-size>  The stack the launcher asks for: bytes, or with K or M;\n"
           "                   at least 256K, 512K by default.\n"
           "  --help           Print this text (as the first argument only).\n"
           "  --version        Print the name and version (as the first argument only).\n"
           "Letters may be grouped (-qs512K); the options end at the first argument\n"
           "that does not begin with '-'.\n";
}
const std::string baketex_help = fmtbaker_help("baketex", "TeX formats", "tex plain.tex");
const std::string bakemf_help = fmtbaker_help("bakemf", "METAFONT bases", "mf plain.mf modes.mf");

// The first line is the same text as pk_usage gives, but written separately, so a change to the
// synopsis must be made in both. The comparison is of the whole text, down to spaces and line
// ends.
std::string fontsmith_help(const std::string& p) {
    return "Usage: " + p + " <FONT> <DPI> <MODE-DPI> <MAG> [<MODE>]\n       " + p +
           " --mfmode <MODE> --bdpi <MODE-DPI> --mag <MAG> --dpi <DPI> <FONT>\n"
           "\nOptions:\n"
           "  --mfmode <MODE>    The METAFONT mode, or / for none: then the value of\n"
           "                     FONTSMITH_MODE_<MODE-DPI>.\n"
           "  --bdpi <MODE-DPI>  The mode's resolution.\n"
           "  --mag <MAG>        The magnification, handed to METAFONT as it is.\n"
           "  --dpi <DPI>        The resolution of the font to make.\n"
           "  --help             Print this text (as the first argument only).\n"
           "  --version          Print the name and version (as the first argument only).\n"
           "The first four make the second form: each once, in any order, before FONT.\n";
}
// Expected on standard error with status 1 for a refused call. The one-line form is expected even
// when the call used the --mfmode form.
std::string pk_usage(const std::string& p) { return "Usage: " + p + " <FONT> <DPI> <MODE-DPI> <MAG> [<MODE>]\n"; }
std::string tfm_usage(const std::string& p) { return "Usage: " + p + " <FONT>\n"; }
std::string tfm_help(const std::string& p) { return tfm_usage(p) + "\nOptions:\n" + help_and_version; }
// Serves twice: as the head of the help on standard output, and alone on standard error when the
// options leave no name to remove.
const std::string wipetree_usage = "Usage: wipetree [-fi] files-or-directories\n";
// Built at start-up from wipetree_usage and help_and_version. Constants in one source file are
// initialized in the order they are written, so both must stay above this one.
const std::string wipetree_help = wipetree_usage +
                                  "\nOptions:\n"
                                  "  -f         Force: remove everything named without asking.\n"
                                  "  -i         Ask before each file and before entering each directory\n"
                                  "             (the default); of -f and -i the last one counts.\n"
                                  "  --         End the options: the words after it are names.\n" +
                                  help_and_version + "Letters may be grouped (-fi); the options end at the first name.\n";
const std::string treelist_help = "Usage: treelist [directories-or-patterns]\n\nOptions:\n" + help_and_version +
                                  "Every other argument is a directory or a pattern.\n";
const std::string runstub_help = "Usage: runstub LAUNCHER [ARGUMENT...]\n\nOptions:\n" + help_and_version +
                                 "Every argument after LAUNCHER is the engine's.\n";

// One run and what it must show. `args` leaves out the program's own name, which is in argv0;
// `shown` holds standard output, standard error and exit status, in that order.
struct program_case {
    std::string program;
    std::string argv0;  // the name it is started under
    std::vector<std::string> args;
    outcome shown;
};

// Runs in a directory of its own, with nothing of the caller's
// configuration: no engine, an empty texmf.cnf, no environment files.
test_support::run_result run_in(const std::string& cwd, const std::string& program, const std::string& argv0,
                                const std::vector<std::string>& args, const std::string& input = "") {
    // Made at the first call and shared by all later runs. It lies outside cwd, so texmf.cnf never
    // turns up when a test lists its own directory.
    static const temp_tree configuration;
    configuration.write("texmf.cnf");
    test_support::run_request request;
    request.program = program;
    // The programs choose their behaviour and the name they print from this, not from the file
    // that is run: FMTBAKER started as "bakemf" prints the METAFONT text. No file of that name has
    // to exist in cwd.
    request.argv0 = cwd + "/" + argv0;
    request.args = args;
    request.clear_env = true;
    // These three are set on top of the cleared environment. The tests here create neither bin nor
    // texmf in cwd, so a command looked up along PATH is not found.
    request.set_env = {{"PATH", cwd + "/bin"}, {"TEXMFCNF", configuration.root}, {"TEXMF", cwd + "/texmf"}};
    request.cwd = cwd;
    request.input = input;
    return test_support::run(request);
}

// Lists the top level only, so a directory counts as one name and its contents are not seen. The
// sort is needed because directory_iterator gives entries in no fixed order, and callers compare
// whole lists.
std::vector<std::string> entries(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Options, HelpAndVersionPrintOnStandardOutputUnderEveryName) {
    const std::string tfm = tfm_maker();
    // Under its own name fmtbaker answers as baketex. The rows with further words check that these
    // are ignored: "wipetree --version -f x" must print the version and leave x alone.
    const std::vector<program_case> cases = {
        {FMTBAKER, "fmtbaker", {"--help"}, {baketex_help, "", 0}},
        {FMTBAKER, "baketex", {"--help"}, {baketex_help, "", 0}},
        {FMTBAKER, "bakemf", {"--help"}, {bakemf_help, "", 0}},
        {FMTBAKER, "bakeetex", {"--help", "x"}, {fmtbaker_help("bakeetex", "TeX formats", "tex plain.tex"), "", 0}},
        {FMTBAKER, "fmtbaker", {"--version"}, {"baketex (textree-tools) 0.4.0\n", "", 0}},
        {FMTBAKER, "bakemf", {"--version"}, {"bakemf (textree-tools) 0.4.0\n", "", 0}},
        {FONTSMITH, "fontsmith", {"--help"}, {fontsmith_help("fontsmith"), "", 0}},
        {FONTSMITH, "fontsmith", {"--version"}, {"fontsmith (textree-tools) 0.4.0\n", "", 0}},
        {FONTSMITH, "MakeTeXTFM", {"--help"}, {tfm_help("MakeTeXTFM"), "", 0}},
        {FONTSMITH, "MakeTeXTFM", {"--version"}, {"MakeTeXTFM (textree-tools) 0.4.0\n", "", 0}},
        {FONTSMITH, tfm, {"--help"}, {tfm_help(tfm), "", 0}},
        {TREELIST, "treelist", {"--help"}, {treelist_help, "", 0}},
        {TREELIST, "treelist", {"--version"}, {"treelist (textree-tools) 0.4.0\n", "", 0}},
        {WIPETREE, "wipetree", {"--help"}, {wipetree_help, "", 0}},
        {WIPETREE, "wipetree", {"--version", "-f", "x"}, {"wipetree (textree-tools) 0.4.0\n", "", 0}},
        {RUNSTUB, "runstub", {"--help"}, {runstub_help, "", 0}},
        {RUNSTUB, "runstub", {"--version"}, {"runstub (textree-tools) 0.4.0\n", "", 0}},
    };
    for (const program_case& c : cases) {
        // Reads args[0], so every case needs at least one argument.
        SCOPED_TRACE(c.argv0 + " " + c.args[0]);
        temp_tree place;
        // Gives wipetree something it could remove, and makes any file a program creates stand out
        // as a second entry.
        place.write("x");
        EXPECT_EQ(outcome_of(run_in(place.root, c.program, c.argv0, c.args)), c.shown);
        EXPECT_EQ(entries(place.root), std::vector<std::string>{"x"}) << "nothing made, nothing removed";
    }
}

TEST(Options, HelpThatCannotBeWrittenIsReportedWithStatusOne) {
    for (const char* program : {FMTBAKER, FONTSMITH, TREELIST, WIPETREE, RUNSTUB}) {
        SCOPED_TRACE(program);
        // Every write to /dev/full fails with "no space left". The shell takes the word after the
        // script as $0, so the program's path needs no quoting inside the script. Only standard
        // output is redirected; the message still arrives in result.err.
        auto result = test_support::run("/bin/sh", {"-c", "\"$0\" --help >/dev/full", program});
        EXPECT_EQ(result.err, "standard output: No space left on device\n");
        EXPECT_EQ(result.status, 1);
    }
}

TEST(Options, WordsAroundTheOptionsAreNamesOrRefusedAsBefore) {
    struct word_case {
        program_case run;
        // Answers to wipetree's questions, one character each: "yn" removes the first name and
        // keeps the second.
        std::string input;
        std::string gone;  // the one file removed, if any
    };
    // Only the first "--" ends the options. In "-f -- -- -odd" the second is a name that does not
    // exist, which -f passes over silently, and -odd is still removed. Likewise "./--help" is not
    // the option: treelist lists that directory, while runstub finds it but refuses it with 126,
    // against 127 for a missing launcher.
    const std::vector<word_case> cases = {
        // "--" ends wipetree's options: what follows is a name, also "-f".
        {{WIPETREE, "wipetree", {"-f", "--", "-odd"}, {"", "", 0}}, "", "-odd"},
        {{WIPETREE, "wipetree", {"--", "-f"}, {"n", "-f: remove ? (y/n) \n", 0}}, "n", ""},
        {{WIPETREE, "wipetree", {"--", "-f", "-odd"}, {"yn", "-f: remove ? (y/n) \n-odd: remove ? (y/n) \n", 0}}, "yn", "-f"},
        {{WIPETREE, "wipetree", {"-f", "--", "--", "-odd"}, {"", "", 0}}, "", "-odd"},
        {{WIPETREE, "wipetree", {"-f", "--"}, {"", wipetree_usage, 1}}, "", ""},
        // A word beginning with "--" is one option: an unknown one is named as typed.
        {{WIPETREE, "wipetree", {"--force", "-odd"}, {"", "--force: unknown flag.\n", 1}}, "", ""},
        {{WIPETREE, "wipetree", {"-f", "--help"}, {"", "--help: unknown flag.\n", 1}}, "", ""},
        {{FMTBAKER, "baketex", {"--quiet", "x", "x.tex"}, {"", "--quiet: unknown flag.\n", 1}}, "", ""},
        {{FMTBAKER, "bakemf", {"-q", "--stack=1M", "x", "x.mf"}, {"", "--stack=1M: unknown flag.\n", 1}}, "", ""},
        {{FONTSMITH, "fontsmith", {"--quiet", "x", "--mfmode", "m", "--bdpi", "300", "--mag", "1", "--dpi", "300", "y"},
          {"", pk_usage("fontsmith"), 1}}, "", ""},
        // A FONT beginning with '-' is no font: the usage, nothing run.
        {{FONTSMITH, "fontsmith", {"-odd", "300", "300", "1", "m"}, {"", pk_usage("fontsmith"), 1}}, "", ""},
        {{FONTSMITH, "fontsmith", {"-", "300", "300", "1"}, {"", pk_usage("fontsmith"), 1}}, "", ""},
        {{FONTSMITH, "fontsmith", {"--mfmode", "m", "--bdpi", "300", "--mag", "1", "--dpi", "300", "-odd"},
          {"", pk_usage("fontsmith"), 1}}, "", ""},
        {{FONTSMITH, "MakeTeXTFM", {"-odd"}, {"", tfm_usage("MakeTeXTFM"), 1}}, "", ""},
        {{FONTSMITH, "MakeTeXTFM", {"--help", "x"}, {tfm_help("MakeTeXTFM"), "", 0}}, "", ""},
        // --help after the first word keeps its old meaning.
        {{FMTBAKER, "baketex", {"-q", "--help"}, {"", "--help: unknown flag.\n", 1}}, "", ""},
        {{FMTBAKER, "baketex", {"--", "x"}, {"", "--: unknown flag.\n", 1}}, "", ""},
        {{TREELIST, "treelist", {"./--help"}, {"\n./--help:\nfile\n", "", 0}}, "", ""},
        {{TREELIST, "treelist", {"x", "--help"}, {"x\n\n--help:\nfile\n", "", 0}}, "", ""},
        {{RUNSTUB, "runstub", {"./--help"}, {"", "runstub: ./--help: not a launcher\n", 126}}, "", ""},
        {{RUNSTUB, "runstub", {"./missing", "--help"}, {"", "runstub: ./missing: not found\n", 127}}, "", ""},
    };
    for (const word_case& w : cases) {
        const program_case& c = w.run;
        // Brackets show where each argument begins and ends, as in "wipetree [-f] [--] [-odd]".
        std::string words = c.argv0;
        for (const std::string& arg : c.args) words += " [" + arg + "]";
        SCOPED_TRACE(words);
        // A new tree for each case, since a run may remove files that the next one needs.
        temp_tree place;
        place.write("-f");
        place.write("-odd");
        place.write("x");
        // Creates a directory named --help, so that the word can also be a valid name for
        // treelist.
        place.write("--help/file");
        std::vector<std::string> before = entries(place.root);
        EXPECT_EQ(outcome_of(run_in(place.root, c.program, c.argv0, c.args, w.input)), c.shown);
        std::vector<std::string> expected = before;
        // Takes out the one name the case expects to lose; a value that matches no entry leaves
        // the list as it was. Comparing the full list then catches a wrong removal as well as a
        // file that should not have been made.
        std::erase(expected, w.gone);
        EXPECT_EQ(entries(place.root), expected);
    }
}

}  // namespace
