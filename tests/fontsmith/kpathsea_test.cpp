// fontsmith as kpathsea starts it: under the names kpathsea's pk and tfm
// records hold, from the real kpathsea in kpsewhich and tex, with the real
// METAFONT and gftopk, and the fonts found through ls-R at once.
//
// The test's bin directory is the whole PATH: it holds fontsmith under those
// names, METAFONT and the converter, so no other program of those names can
// ever be reached.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;
using test_support::run_request;
using test_support::run_result;
using test_support::temp_tree;

namespace {

// The names kpathsea starts for a missing PK font and TFM file, as the build
// read them from the library.
std::string maker(const std::string& kind) {
    std::istringstream lines(test_support::read_file(KPATHSEA_MAKERS_LIST));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(kind + "_maker ", 0) == 0) return line.substr(kind.size() + 7);
    }
    throw std::runtime_error("no " + kind + " maker in " KPATHSEA_MAKERS_LIST);
}
const std::string pk_maker = maker("pk");
const std::string tfm_maker = maker("tfm");

// The variable that lets kpathsea start a maker: its name in capitals.
std::string switch_of(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    return name;
}

std::string pk_usage() { return "Usage: " + pk_maker + " <FONT> <DPI> <MODE-DPI> <MAG> [<MODE>]\n"; }

struct FontTree : ::testing::Test {
    temp_tree tree;
    std::string bin = tree.path("bin");
    std::string texmf = tree.path("texmf");
    std::string work = tree.path("work");

    void SetUp() override {
        tree.make_dir("bin");
        tree.make_dir("work");
        for (const char* font : {"demofont", "fonta", "fontb", "fontc", "fontd", "fonte", "fontf"}) {
            tree.write(std::string("texmf/mf/") + font + ".mf", test_support::read_file(SAMPLES "/demofont.mf"));
        }
        tree.write("cnf/texmf.cnf", "TEXMF = " + texmf +
                                        "\n"
                                        "TEXMFDBS = $TEXMF\n"
                                        "MFINPUTS = .:$TEXMF/mf\n"
                                        "MFBASES = $TEXMF/ini\n"
                                        "MFPOOL = $TEXMF/ini\n"
                                        "GFFONTS = .\n"
                                        "PKFONTS = .:$TEXMF/fonts/pk//\n"
                                        "TFMFONTS = .:$TEXMF/fonts/tfm//\n"
                                        "FONTSMITH_MODE_300 = demomode\n"
                                        "FONTSMITH_MODE_600 = demohigh\n"
                                        "MKTEXFMT = 0\nMKTEXMF = 0\nMKTEXTEX = 0\n");
        for (const std::string& name : {pk_maker, tfm_maker, std::string("MakeTeXTFM"), std::string("fontsmith")}) {
            fs::create_symlink(FONTSMITH, bin + "/" + name);
        }
        fs::create_symlink(MF, bin + "/mf");
        fs::create_symlink(GFTOPK, bin + "/gftopk");
        // The sample base, dumped as the base METAFONT started as mf loads.
        tree.make_dir("texmf/ini");
        run_result dumped = in_tree(MF, {"-ini", "\\input " SAMPLES "/demobase; dump"}, tree.path("texmf/ini"));
        ASSERT_EQ(dumped.status, 0) << dumped.out;
        fs::rename(tree.path("texmf/ini/demobase.base"), tree.path("texmf/ini/mf.base"));
    }

    // Runs `program` with the bin directory alone on PATH, the tree's
    // texmf.cnf, and both makers switched on.
    run_result in_tree(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd = "", const std::string& argv0 = "",
                       const std::map<std::string, std::string>& more_env = {}) const {
        run_request request;
        request.program = program;
        if (!argv0.empty()) request.argv0 = argv0;
        request.args = args;
        request.clear_env = true;
        request.set_env = {{"PATH", bin}, {"TEXMFCNF", tree.path("cnf")}, {"HOME", tree.root},
                           {switch_of(pk_maker), "1"}, {switch_of(tfm_maker), "1"}};
        request.set_env.insert(more_env.begin(), more_env.end());
        request.cwd = cwd.empty() ? work : cwd;
        return test_support::run(request);
    }
    run_result kpsewhich(const std::vector<std::string>& args) const { return in_tree(KPSEWHICH, args); }
    // kpsewhich searching the tree's fonts in ls-R alone ("!!"), making none.
    run_result through_database(const std::string& name) const {
        return kpsewhich({"-no-mktex=pk", "-no-mktex=tfm", "-path=!!$TEXMF/fonts//", name});
    }
    run_result smith(const std::string& name, const std::vector<std::string>& args) const {
        return in_tree(bin + "/" + name, args);
    }
    void write_database() const {
        run_result listed = in_tree(TREELIST, {}, texmf);
        ASSERT_EQ(listed.status, 0) << listed.err;
        test_support::write_file(texmf + "/ls-R", listed.out);
    }
    // Below the mode's directory, where kpathsea looks with the mode and
    // without it.
    std::string pk(const std::string& font, int dpi, const std::string& mode = "demomode") const {
        return texmf + "/fonts/pk/" + mode + "/" + font + "." + std::to_string(dpi) + "pk";
    }
    std::string tfm(const std::string& font) const { return texmf + "/fonts/tfm/" + font + ".tfm"; }
    void expect_readable_pk(const std::string& path, int dpi) const {
        run_result read = in_tree(PKTYPE, {path});
        EXPECT_EQ(read.status, 0) << read.out << read.err;
        EXPECT_NE(read.out.find(std::string("(").append(std::to_string(dpi)).append(" dpi)")), std::string::npos) << read.out;
        EXPECT_NE(read.out.find("Character = 66 "), std::string::npos) << read.out;
    }
};

TEST_F(FontTree, KpsewhichMakesAMissingPkWithAndWithoutAMode) {
    struct row {
        std::vector<std::string> args;
        int dpi;
        std::string mode;
    };
    // Without -mode kpathsea hands over the mode "/", and the mode comes from
    // FONTSMITH_MODE_<base dpi>; kpsewhich's base dpi is its -dpi.
    for (const row& r : {row{{"-mktex=pk", "-mode=demomode", "-dpi=300", "demofont.300pk"}, 300, "demomode"},
                         row{{"-mktex=pk", "-dpi=600", "fonta.600pk"}, 600, "demohigh"}}) {
        std::string font = r.args.back().substr(0, r.args.back().find('.'));
        run_result found = kpsewhich(r.args);
        EXPECT_EQ(found.status, 0) << found.err;
        EXPECT_EQ(found.out, pk(font, r.dpi, r.mode) + "\n") << found.err;
        expect_readable_pk(pk(font, r.dpi, r.mode), r.dpi);
        EXPECT_TRUE(fs::exists(tfm(font)));
    }
}

TEST_F(FontTree, TexRunMakesAMissingTfmAndTypesets) {
    run_result typeset = in_tree(TEX, {"-ini", "\\catcode`\\{=1 \\catcode`\\}=2 \\font\\x=demofont \\shipout\\hbox{\\x ABBA}\\end"});
    EXPECT_EQ(typeset.status, 0) << typeset.out << typeset.err;
    EXPECT_NE(typeset.err.find("kpathsea: Running " + tfm_maker + " demofont\n"), std::string::npos) << typeset.err;
    EXPECT_NE(typeset.out.find("Output written on texput.dvi (1 page"), std::string::npos) << typeset.out;
    run_result read = in_tree(TFTOPL, {tfm("demofont")});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_NE(read.out.find("(CHARACTER C A\n"), std::string::npos) << read.out;
    // Only the TFM file: no PK font was asked for.
    EXPECT_FALSE(fs::exists(texmf + "/fonts/pk"));
}

TEST_F(FontTree, TfmFormPrintsTheTreesTfmUnderKpathseasNameOnly) {
    run_result made = smith(tfm_maker, {"demofont.tfm"});
    EXPECT_EQ(made.out, tfm("demofont") + "\n");
    EXPECT_EQ(made.err, "");
    EXPECT_EQ(made.status, 0);
    // Already there: kept, and its path printed all the same.
    fs::resize_file(tfm("demofont"), 4);
    made = smith(tfm_maker, {"demofont"});
    EXPECT_EQ(made.out, tfm("demofont") + "\n");
    EXPECT_EQ(made.status, 0);
    EXPECT_EQ(fs::file_size(tfm("demofont")), 4u);
    // MakeTeXTFM stays silent.
    made = smith("MakeTeXTFM", {"fonta"});
    EXPECT_EQ(made.out, "");
    EXPECT_EQ(made.status, 0);
    EXPECT_TRUE(fs::exists(tfm("fonta")));
    // A failure prints nothing: a font METAFONT cannot find.
    made = smith(tfm_maker, {"nosuchfont"});
    EXPECT_EQ(made.out, "");
    EXPECT_EQ(made.status, 1);
    // Nor does a directory in the TFM file's place, which is no TFM file.
    fs::create_directories(tfm("fontb"));
    made = smith(tfm_maker, {"fontb"});
    EXPECT_EQ(made.out, "");
    EXPECT_EQ(made.err, tfm("fontb") + ": Is a directory\n");
    EXPECT_EQ(made.status, 1);
}

TEST_F(FontTree, OptionFormOptionsInAnyOrder) {
    run_result made = smith(pk_maker, {"--dpi", "300", "--mag", "1+0/300", "--mfmode", "demomode", "--bdpi", "300", "fontb"});
    EXPECT_EQ(made.out, pk("fontb", 300) + "\n") << made.err;
    EXPECT_EQ(made.status, 0);
    expect_readable_pk(pk("fontb", 300), 300);
    // magstep, as kpathsea writes a magnification near one; mode "/" guessed.
    made = smith(pk_maker, {"--mfmode", "/", "--bdpi", "300", "--mag", "magstep(0.5)", "--dpi", "329", "fontc"});
    EXPECT_EQ(made.out, pk("fontc", 329) + "\n") << made.err;
    EXPECT_EQ(made.status, 0);
}

TEST_F(FontTree, OptionFormRefusesBadCommandLines) {
    using args = std::vector<std::string>;
    const args good = {"--mfmode", "demomode", "--bdpi", "300", "--mag", "1", "--dpi", "300", "demofont"};
    struct row {
        const char* what;
        args given;
    };
    for (const row& r : {
             row{"missing option", {"--mfmode", "demomode", "--bdpi", "300", "--mag", "1", "demofont"}},
             row{"repeated option", {"--mfmode", "demomode", "--bdpi", "300", "--mag", "1", "--dpi", "300", "--dpi", "300", "demofont"}},
             row{"unknown option", {"--mfmode", "demomode", "--bdpi", "300", "--mag", "1", "--dpi", "300", "--size", "10", "demofont"}},
             row{"option without value", {"--mfmode", "demomode", "--bdpi", "300", "--mag", "1", "demofont", "--dpi"}},
             row{"stray argument", {"--mfmode", "demomode", "--bdpi", "300", "--mag", "1", "--dpi", "300", "demofont", "extra"}},
             row{"no font", {"--mfmode", "demomode", "--bdpi", "300", "--mag", "1", "--dpi", "300"}},
             row{"one dash", {"-mfmode", "demomode", "--bdpi", "300", "--mag", "1", "--dpi", "300", "demofont"}},
         }) {
        run_result refused = smith(pk_maker, r.given);
        EXPECT_EQ(refused.err, pk_usage()) << r.what;
        EXPECT_EQ(refused.out, "") << r.what;
        EXPECT_EQ(refused.status, 1) << r.what;
    }
    EXPECT_FALSE(fs::exists(texmf + "/fonts")) << "a refused command line made something";
    run_result made = smith(pk_maker, good);
    EXPECT_EQ(made.out, pk("demofont", 300) + "\n") << made.err;
}

TEST_F(FontTree, NewFontsAreFoundThroughTheDatabaseAlone) {
    write_database();
    std::string before = test_support::read_file(texmf + "/ls-R");
    run_result made = smith("fontsmith", {"demofont", "300", "300", "1", "demomode"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "");
    // Appended, with absolute directories, after what was there.
    EXPECT_EQ(test_support::read_file(texmf + "/ls-R"),
              before + "\n" + texmf + "/fonts/pk/demomode:\ndemofont.300pk\n\n" + texmf + "/fonts/tfm:\ndemofont.tfm\n");
    for (const auto& [name, path] : {std::pair{"demofont.300pk", pk("demofont", 300)},
                                     std::pair{"demofont.tfm", tfm("demofont")}}) {
        run_result found = through_database(name);
        EXPECT_EQ(found.out, path + "\n") << name;
    }
}

// A TFM file filed when its run could not list it (ls-R held locked by
// someone, or not there yet) is found by searches that go to the disk, but
// not by those that read the tree through its ls-R alone ("!!"): kpathsea
// starts the TFM form for it, and would on every run. That run lists it,
// once, and the next search finds it without a run.
TEST_F(FontTree, ATfmFileThereButUnlistedIsListedByTheNextRunThatMeetsIt) {
    ASSERT_EQ(smith(tfm_maker, {"fonta"}).status, 0);
    write_database();
    std::string before = test_support::read_file(texmf + "/ls-R");
    fs::rename(texmf + "/ls-R", tree.path("ls-R.aside"));
    ASSERT_EQ(smith(tfm_maker, {"demofont"}).out, tfm("demofont") + "\n");
    fs::rename(tree.path("ls-R.aside"), texmf + "/ls-R");
    const std::map<std::string, std::string> through_ls_r = {{"TFMFONTS", "!!$TEXMF/fonts/tfm//"}};
    const std::string started_once = "\nkpathsea: Running " + tfm_maker + " demofont.tfm\n";
    for (const std::string& started : {started_once, std::string()}) {
        run_result made = in_tree(KPSEWHICH, {"-mktex=tfm", "demofont.tfm"}, "", "", through_ls_r);
        EXPECT_EQ(made.out, tfm("demofont") + "\n");
        EXPECT_EQ(made.err, started);
        EXPECT_EQ(made.status, 0);
        EXPECT_EQ(test_support::read_file(texmf + "/ls-R"), before + "\n" + texmf + "/fonts/tfm:\ndemofont.tfm\n");
    }
}

TEST_F(FontTree, ConcurrentRunsLeaveADatabaseWithEveryFont) {
    write_database();
    const std::vector<std::string> fonts = {"fonta", "fontb", "fontc", "fontd", "fonte", "fontf"};
    std::vector<run_result> results(fonts.size());
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        runs.emplace_back([&, i] { results[i] = smith(pk_maker, {"--mfmode", "demomode", "--bdpi", "300", "--mag", "1", "--dpi", "300", fonts[i]}); });
    }
    for (std::thread& run : runs) run.join();
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        EXPECT_EQ(results[i].out, pk(fonts[i], 300) + "\n") << fonts[i] << results[i].err;
        run_result found = through_database(fonts[i] + ".300pk");
        EXPECT_EQ(found.out, pk(fonts[i], 300) + "\n") << fonts[i];
        found = through_database(fonts[i] + ".tfm");
        EXPECT_EQ(found.out, tfm(fonts[i]) + "\n") << fonts[i];
    }
}

TEST_F(FontTree, WithoutADatabaseNoneIsMade) {
    run_result made = smith("fontsmith", {"demofont", "300", "300", "1", "demomode"});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_FALSE(fs::exists(texmf + "/ls-R"));
}

TEST_F(FontTree, AFailedAppendIsReportedAndTheFontStillCounts) {
    // ls-R a directory, and a PK directory whose name holds a line end,
    // which ls-R cannot carry.
    struct row {
        const char* what;
        std::function<void()> arrange;
        std::string pk_directory;
        std::string err;
    };
    std::string database = texmf + "/ls-R";
    std::string odd = texmf + "/pk\nfonts";
    for (const row& r : {
             row{"directory", [&] { fs::create_directories(database); }, texmf + "/fonts/pk",
                 database + ": Is a directory\n" + database + ": Is a directory\n"},
             row{"line end", [&] { write_database(); }, odd,
                 odd + "/demofont.300pk: not added to " + database + ": its name holds a line end.\n"},
         }) {
        fs::remove_all(database);
        fs::remove_all(texmf + "/fonts");
        r.arrange();
        run_result made = in_tree(bin + "/fontsmith", {"demofont", "300", "300", "1", "demomode"}, "", "",
                                  {{"MAKETEX_PKDIR", r.pk_directory}});
        EXPECT_EQ(made.out, r.pk_directory + "/demofont.300pk\n") << r.what;
        EXPECT_EQ(made.err, r.err) << r.what;
        EXPECT_EQ(made.status, 0) << r.what;
    }
    // The TFM file's section went in; the odd directory's did not.
    EXPECT_EQ(through_database("demofont.tfm").out, tfm("demofont") + "\n");
    EXPECT_EQ(test_support::read_file(database).find("pk\nfonts"), std::string::npos);
}

// A tree marked "!!" is searched through its ls-R alone: without one, a font
// filed there would never be found, and would be made again on every run.
// That tree is passed over, and the font goes where kpathsea finds it.
TEST_F(FontTree, ADatabaseOnlyTreeWithoutADatabaseIsPassedOver) {
    std::string first = tree.path("first");
    tree.make_dir("first");
    std::string cnf = test_support::read_file(tree.path("cnf/texmf.cnf"));
    cnf.replace(cnf.find("TEXMF = "), std::string("TEXMF = ").size() + texmf.size(), "TEXMF = {!!" + first + "," + texmf + "}");
    test_support::write_file(tree.path("cnf/texmf.cnf"), cnf);
    run_result made = kpsewhich({"-mktex=pk", "-mode=demomode", "-dpi=300", "demofont.300pk"});
    EXPECT_EQ(made.out, pk("demofont", 300) + "\n") << made.err;
    EXPECT_NE(made.err.find("TEXMF: !!" + first + " passed over: kpathsea searches it through its ls-R alone, and it has none.\n"),
              std::string::npos)
        << made.err;
    EXPECT_EQ(made.status, 0);
    EXPECT_FALSE(fs::exists(first + "/fonts"));
    // The next lookup finds it without making it again.
    run_result found = kpsewhich({"-no-mktex=pk", "-mode=demomode", "-dpi=300", "demofont.300pk"});
    EXPECT_EQ(found.out, pk("demofont", 300) + "\n") << found.err;
    EXPECT_EQ(found.status, 0);
}

}  // namespace
