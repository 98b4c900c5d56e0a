// With the real engines: a TeX format and a METAFONT base built from the
// test's own sources, and the launchers that run them.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <vector>

#include "tests/fmtbaker/bake_support.h"

using namespace bake_test;
namespace fs = std::filesystem;

namespace {

struct Engines : ::testing::Test {
    installation install;

    void SetUp() override { use_real_engines(install, TEX, MF); }

    // Starts a launcher the way a user would, with `argument` as the engine's whole first line: it
    // stays one argument even with blanks, as in "\\greet; end". The environment is cleared so
    // that no TeX variable of the host leaks in. PATH lets the launcher and its vir engine be
    // found, TEXMFCNF leads to the formats in pool, and files the engine writes land in work.
    test_support::run_result run_launcher(const std::string& name, const std::string& argument) const {
        test_support::run_request request;
        request.program = RUNSTUB;
        request.args = {name, argument};
        request.clear_env = true;
        request.set_env = {{"PATH", install.bin}, {"TEXMFCNF", install.cnf}};
        request.cwd = install.work;
        return test_support::run(request);
    }
};

TEST_F(Engines, ATexFormatRunsADocument) {
    // INITEX starts with no grouping characters, so braces need their category codes before \def
    // can use them. The codes are dumped with the macro. Shipping an empty \hbox makes a page
    // without loading any font.
    install.tree.write("work/mymacros.tex",
                       "\\catcode`\\{=1 \\catcode`\\}=2\n"
                       "\\def\\page{\\shipout\\hbox{}}\n");
    install.tree.write("work/doc.tex", "\\page\\end\n");
    auto built = install.bake({"-q", "mymacros", "mymacros.tex"});
    EXPECT_EQ(built.status, 0) << built.out << built.err;
    EXPECT_EQ(built.err, "");
    EXPECT_NE(built.out.find("(INITEX)"), std::string::npos) << built.out;
    EXPECT_NE(built.out.find("/work/mymacros.tex)"), std::string::npos) << "found through the rewritten TEXINPUTS";
    ASSERT_TRUE(test_support::file_exists(install.pool + "/mymacros.fmt"));
    EXPECT_NE(test_support::read_file(install.pool + "/mymacros.log").find("Beginning to dump"), std::string::npos);
    // The launcher names the vir engine although initex did the build; the field is eight bytes,
    // so the six letters of virtex are padded.
    EXPECT_EQ(image_name_of(install.bin + "/mymacros"), padded("virtex", 8));

    // A first line that does not begin with a backslash is taken by TeX as a file to input, so
    // "doc" reads doc.tex.
    auto typeset = run_launcher("mymacros", "doc");
    EXPECT_EQ(typeset.status, 0) << typeset.out << typeset.err;
    EXPECT_NE(typeset.out.find("(preloaded format=mymacros)"), std::string::npos) << typeset.out;
    std::string dvi = test_support::read_file(install.work + "/doc.dvi");
    ASSERT_GE(dvi.size(), 2u);
    // A DVI file opens with the preamble opcode 247 (0xf7), followed by the format number 2.
    EXPECT_EQ(dvi.substr(0, 2), "\xf7\x02") << "a DVI file";
}

TEST_F(Engines, AMetafontBaseRunsAProgram) {
    install.tree.write("work/mybase.mf", "def greet = message \"hello from mybase\" enddef;\n");
    // The name the program is started under picks the engine pair: bakemf runs inimf and makes a
    // launcher for virmf.
    auto built = install.bake({"-q", "mybase", "mybase.mf"}, {}, "bakemf");
    EXPECT_EQ(built.status, 0) << built.out << built.err;
    EXPECT_EQ(built.err, "");
    EXPECT_NE(built.out.find("(INIMF)"), std::string::npos) << built.out;
    ASSERT_TRUE(test_support::file_exists(install.pool + "/mybase.base"));
    EXPECT_EQ(image_name_of(install.bin + "/mybase"), padded("virmf", 8));

    // METAFONT treats a first line that begins with a backslash as statements and not as a file
    // name, so this calls the macro kept in the base and then ends the run.
    auto ran = run_launcher("mybase", "\\greet; end");
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_NE(ran.out.find("(preloaded base=mybase)"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("hello from mybase"), std::string::npos) << ran.out;
}

TEST_F(Engines, AnInputThatEndsBeforeTheDumpKeepsTheOldFormat) {
    install.tree.write("work/early.tex", "\\end\n");
    install.tree.write("pool/early.fmt", "old format");
    auto built = install.bake({"-q", "early", "early.tex"});
    EXPECT_EQ(built.status, 1) << built.out << built.err;
    EXPECT_EQ(built.err,
              install.bin + "/initex: ended without writing early.fmt.\nThe log is in " + install.pool + "/early.log.\n");
    EXPECT_EQ(test_support::read_file(install.pool + "/early.fmt"), "old format");
    EXPECT_TRUE(test_support::file_exists(install.pool + "/early.log"));
}

// An engine that met an error still dumps in batch mode, and ends with status
// 1: its format is not filed, also when the program was started with the
// child signal ignored (bash passes that on; dash does not).
TEST_F(Engines, AFormatWithErrorsIsNotFiledWhateverTheChildSignalWasAtStart) {
    install.tree.write("work/faulty.tex", "\\batchmode \\undefined\n");
    for (const char* start : {"exec \"$0\" \"$@\"", "exec /bin/bash -c 'trap \"\" CHLD; exec \"$0\" \"$@\"' \"$0\" \"$@\""}) {
        SCOPED_TRACE(start);
        install.tree.write("pool/faulty.fmt", "old format");
        auto built = install.bake_by_shell(start, {"-q", "faulty", "faulty.tex"});
        EXPECT_EQ(error_and_status_of(built), (outcome{"The log is in " + install.pool + "/faulty.log.\n", 1}))
            << built.out;
        EXPECT_TRUE(test_support::read_file(install.pool + "/faulty.fmt") == "old format") << "the old format stays";
        EXPECT_NE(test_support::read_file(install.pool + "/faulty.log").find("Undefined control sequence"),
                  std::string::npos);
    }
}

// Source names with blanks and percent signs, each input as a whole. A TeX
// source sets a count of its own and the document shows the counts the
// format holds, so a file that was not read shows up as a 0.
TEST_F(Engines, SourceNamesWithBlanksAndPercentSignsAreInput) {
    struct source_case {
        const char* builder;
        std::map<std::string, std::string> files;  // in work/
        std::vector<std::string> args;
        std::string run_argument;
        std::string shown;
    };
    const source_case cases[] = {
        {"baketex",
         {{"my macros.tex", "\\count1=1 % a comment of its own\n"},
          {"a%b.tex", "% the first line is a comment\n\\count2=2\n"},
          {"50% off.ltx", "\\count3=3\n"},
          {"last.tex", "\\count4=4\n"},
          {"doc.tex", "\\message{[\\the\\count1,\\the\\count2,\\the\\count3,\\the\\count4]}\\end\n"},
          {"braces.tex", "\\catcode`\\{=1 \\catcode`\\}=2 \\input doc\n"}},
         {"-q", "odd", "my macros.tex", "a%b.tex", "50% off.ltx", "last"},
         "braces",
         "[1,2,3,4]"},
        {"bakemf",
         {{"my base.mf", "def greet = message \"hello from my base\" enddef;\n"}},
         {"-q", "spaced", "my base.mf"},
         "\\greet; end",
         "hello from my base"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.builder);
        for (const auto& [name, text] : c.files) install.tree.write("work/" + name, text);
        auto built = install.bake(c.args, {}, c.builder);
        EXPECT_EQ(built.status, 0) << built.out << built.err;
        EXPECT_EQ(built.err, "");
        auto ran = run_launcher(c.args[1], c.run_argument);
        EXPECT_NE(ran.out.find(c.shown), std::string::npos) << ran.out;
    }
}

TEST_F(Engines, AMetafontSourceWithADoubledExtensionIsInput) {
    install.tree.write("work/x.mf.mf", "def greet = message \"hello from x.mf.mf\" enddef;\n");
    auto built = install.bake({"-q", "doubled", "x.mf.mf"}, {}, "bakemf");
    EXPECT_EQ(error_and_status_of(built), (outcome{"", 0})) << built.out;
    auto ran = run_launcher("doubled", "\\greet; end");
    EXPECT_NE(ran.out.find("hello from x.mf.mf"), std::string::npos) << ran.out;
}

// The ini run is the format's or base's own job: its \jobname, its log and
// the identification, which every later run shows, carry its name.
TEST_F(Engines, AFormatOrBaseCarriesItsOwnName) {
    struct named_case {
        const char* builder;
        std::string name;
        std::string source;  // named NAME.tex or NAME.mf
        std::string kind;    // in the engine's banner
        std::string run_argument;
        std::string run_log;  // in work/
    };
    install.tree.write("work/doc.tex", "\\page\\end\n");
    const named_case cases[] = {
        {"baketex", "named", "\\catcode`\\{=1 \\catcode`\\}=2 \\message{[job \\jobname]}\\def\\page{\\shipout\\hbox{}}\n",
         "format", "doc", "doc.log"},
        {"bakemf", "mfnamed", "message \"[job \" & jobname & \"]\";\n", "base", "\\ end", "mfput.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.builder);
        const std::string source = c.name + (c.kind == "base" ? ".mf" : ".tex");
        install.tree.write("work/" + source, c.source);
        auto built = install.bake({"-q", c.name, source}, {}, c.builder);
        EXPECT_EQ(built.status, 0) << built.out << built.err;
        EXPECT_NE(built.out.find("[job " + c.name + "]"), std::string::npos) << built.out;
        EXPECT_NE(built.out.find(" (preloaded " + c.kind + "=" + c.name + " "), std::string::npos) << built.out;
        EXPECT_NE(built.out.find("/" + c.name + ".log."), std::string::npos) << built.out;
        std::string log = test_support::read_file(install.pool + "/" + c.name + ".log");
        EXPECT_NE(log.find("[job " + c.name + "]"), std::string::npos) << log;

        auto ran = run_launcher(c.name, c.run_argument);
        EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
        std::string run_log = test_support::read_file(install.work + "/" + c.run_log);
        std::string banner = run_log.substr(0, run_log.find('\n'));
        EXPECT_NE(banner.find(" (preloaded " + c.kind + "=" + c.name + " "), std::string::npos) << banner;
        EXPECT_EQ(banner.find("tmp"), std::string::npos) << banner;
    }
}

// Builds of one format at once each write into a place of their own and
// meet only in the renames that file their results.
TEST_F(Engines, SixteenBuildsOfOneFormatAtOnceAllSucceed) {
    install.tree.write("work/many.tex", "\\catcode`\\{=1 \\catcode`\\}=2 \\message{[job \\jobname]}\n");
    install.tree.write("work/many.mf", "message \"[job \" & jobname & \"]\";\n");
    // Both rounds use the name "many", so they share the launcher and the log, while the results
    // differ by extension. The sixteen baketex builds are all finished before the first bakemf
    // build starts.
    for (const char* builder : {"baketex", "bakemf"}) {
        SCOPED_TRACE(builder);
        std::string input = std::string("many") + (std::string(builder) == "bakemf" ? ".mf" : ".tex");
        std::vector<std::future<test_support::run_result>> builds;
        for (int i = 0; i < 16; ++i) {
            // std::launch::async gives each build a thread of its own; the default policy could
            // put them off until get() and run them one after another. The lambda refers to
            // `input` and `builder`, which outlive the futures.
            builds.push_back(std::async(std::launch::async, [&] { return install.bake({"-q", "many", input}, {}, builder); }));
        }
        for (auto& build : builds) {
            auto result = build.get();
            EXPECT_EQ(error_and_status_of(result), (outcome{"", 0})) << result.out;
            EXPECT_NE(result.out.find("[job many]"), std::string::npos) << result.out;
        }
    }
    // Directory order is unspecified, so the names are sorted. Comparing the whole list also shows
    // that no build left a temporary file or directory behind.
    names pool;
    for (const auto& entry : fs::directory_iterator(install.pool)) pool.push_back(entry.path().filename().string());
    std::sort(pool.begin(), pool.end());
    EXPECT_EQ(pool, (names{"many.base", "many.fmt", "many.log", "mf.pool", "tex.pool"}));
    EXPECT_NE(test_support::read_file(install.pool + "/many.log").find("[job many]"), std::string::npos);
    EXPECT_EQ(image_name_of(install.bin + "/many"), padded("virmf", 8)) << "the last build's launcher";
    auto ran = run_launcher("many", "\\ end");
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
}

// The format records which source it was built from; a document shows it.
struct built_from_case {
    const char* what;
    // Set for the build only; run_launcher uses its own environment.
    std::map<std::string, std::string> env;
    // Appended after the format name, in the order the engine is to read them.
    names inputs;
    // The bracketed count that doc.tex prints: "[99]" would mean a decoy was read, "[0]" that no
    // source set the count.
    std::string shown;
};

// Sources found along relative elements of TEXINPUTS are those of the start
// directory, never same-named files in the pool directory's tree.
TEST_F(Engines, RelativeInputPathElementsSearchFromTheStartDirectory) {
    install.tree.write("work/lib/src.tex", "\\count1=1\n");
    install.tree.write("pool/lib/src.tex", "\\count1=99\n");
    // Two levels down, so that only the recursive search asked for by ".//" finds it.
    install.tree.write("work/deep/er/low.tex", "\\count1=2\n");
    install.tree.write("pool/deep/er/low.tex", "\\count1=99\n");
    install.tree.write("work/doc.tex", "\\catcode`\\{=1 \\catcode`\\}=2 \\message{[\\the\\count1]}\\end\n");
    const built_from_case cases[] = {
        {"./lib", {{"TEXINPUTS", "./lib"}}, {"src.tex"}, "[1]"},
        {"lib", {{"TEXINPUTS", "lib"}}, {"src.tex"}, "[1]"},
        {".//", {{"TEXINPUTS", ".//"}}, {"low.tex"}, "[2]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one format name, so each build replaces the format of the case before
        // it.
        names args = {"-q", "found"};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        auto built = install.bake(args, c.env);
        EXPECT_EQ(built.status, 0) << built.out << built.err;
        auto typeset = run_launcher("found", "doc");
        EXPECT_NE(typeset.out.find(c.shown), std::string::npos) << typeset.out;
    }
}

// A font metric file made by the real METAFONT, its one character `width`
// points wide, as `directory`/tiny.tfm.
void make_tiny_font(const installation& install, const std::string& directory, const std::string& width) {
    test_support::write_file(directory + "/tiny.mf", "fontmaking:=1; designsize:=10; charcode:=65; charwd:=" + width +
                                                         "; charht:=1; chardp:=0; shipout nullpicture; end\n");
    test_support::run_request request;
    request.program = MF;
    request.args = {"-ini", "\\input tiny"};
    request.clear_env = true;
    request.set_env = {{"TEXMFCNF", install.cnf}};
    request.cwd = directory;
    auto made = test_support::run(request);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    for (const char* left : {"tiny.mf", "tiny.log", "tiny.gf"}) fs::remove(directory + "/" + left);
}

// Every search path the engine reads takes "." from the start directory:
// font metrics beside the sources are found, and one put into the pool
// directory, which others may write, goes into no format.
TEST_F(Engines, FontMetricsAreFoundFromTheStartDirectoryAndNeverInThePoolDirectory) {
    test_support::write_file(install.cnf + "/texmf.cnf",
                             test_support::read_file(install.cnf + "/texmf.cnf") + "TFMFONTS = .\n");
    make_tiny_font(install, install.work, "0.9");
    install.tree.write("work/fonts.tex",
                       "\\catcode`\\{=1 \\catcode`\\}=2 \\font\\f=tiny \\setbox0\\hbox{\\f A}\\edef\\w{\\the\\wd0}\n");
    install.tree.write("work/doc.tex", "\\message{[\\w]}\\end\n");
    for (bool planted : {false, true}) {
        SCOPED_TRACE(planted ? "another tiny.tfm in the pool directory" : "tiny.tfm beside the sources alone");
        if (planted) {
            install.tree.make_dir("other");
            make_tiny_font(install, install.tree.path("other"), "0.05");
            fs::copy_file(install.tree.path("other/tiny.tfm"), install.pool + "/tiny.tfm");
        }
        auto built = install.bake({"-q", "fonts", "fonts.tex"});
        EXPECT_EQ(error_and_status_of(built), (outcome{"", 0})) << built.out;
        auto typeset = run_launcher("fonts", "doc");
        EXPECT_NE(typeset.out.find("[0.89998pt]"), std::string::npos) << typeset.out;
    }
}

// A relative TEXMFCNF names the start directory's configuration for the
// engine too: run in the pool directory, it would find none there, or one
// another user put there.
TEST_F(Engines, ARelativeConfigurationPathIsTheStartDirectorysForTheEngine) {
    std::string settings = test_support::read_file(install.cnf + "/texmf.cnf");
    install.tree.make_dir("work/fonts");
    make_tiny_font(install, install.tree.path("work/fonts"), "0.9");
    install.tree.make_dir("other");
    make_tiny_font(install, install.tree.path("other"), "0.05");
    install.tree.write("work/texmf.cnf", settings + "TFMFONTS = " + install.tree.path("work/fonts") + "\n");
    install.tree.write("work/fonts.tex",
                       "\\catcode`\\{=1 \\catcode`\\}=2 \\font\\f=tiny \\setbox0\\hbox{\\f A}\\edef\\w{\\the\\wd0}\n");
    install.tree.write("work/doc.tex", "\\message{[\\w]}\\end\n");
    for (bool planted : {false, true}) {
        SCOPED_TRACE(planted ? "another texmf.cnf in the pool directory" : "no texmf.cnf in the pool directory");
        if (planted) install.tree.write("pool/texmf.cnf", settings + "TFMFONTS = " + install.tree.path("other") + "\n");
        auto built = install.bake({"-q", "fonts", "fonts.tex"}, {{"TEXMFCNF", "."}});
        EXPECT_EQ(error_and_status_of(built), (outcome{"", 0})) << built.out;
        auto typeset = run_launcher("fonts", "doc");
        EXPECT_NE(typeset.out.find("[0.89998pt]"), std::string::npos) << typeset.out;
    }
}

// A small file system of the test's own over `directory`, mounted while
// it lives; `mounted` tells whether it could be.
struct small_file_system {
    std::string directory;
    bool mounted = false;
    std::string why;
    small_file_system(const std::string& at, const std::string& size) : directory(at) {
        test_support::run_request request;
        request.program = "/bin/mount";
        request.args = {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", directory};
        auto result = test_support::run(request);
        mounted = result.status == 0;
        why = result.err;
    }
    ~small_file_system() {
        if (!mounted) return;
        test_support::run_request request;
        request.program = "/bin/umount";
        request.args = {directory};
        (void)test_support::run(request);
    }
    std::uint64_t free_bytes() const {
        struct statvfs status {};
        statvfs(directory.c_str(), &status);
        return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
    }
};

// TeX reports a format it could not finish writing on a full disk, when it
// closes the file, and still ends with status 0: the format cut short is
// not filed, and the old one stays.
TEST_F(Engines, AFormatCutShortByAFullDiskIsNotFiled) {
    small_file_system disk(install.pool, "1m");
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a small file system here: " << disk.why;
    install.tree.write("pool/tex.pool", "pool\n");
    install.tree.write("work/mine.tex", "\\catcode`\\{=1 \\catcode`\\}=2 \\def\\mine{mine}\n");
    auto first = install.bake({"-q", "mine", "mine.tex"});
    ASSERT_EQ(error_and_status_of(first), (outcome{"", 0})) << first.out;
    std::string old_format = test_support::read_file(install.pool + "/mine.fmt");
    std::string old_log = test_support::read_file(install.pool + "/mine.log");
    std::string launcher = launcher_bytes(install.bin + "/mine");
    // Room for the driver and all of the format but its last piece, which
    // TeX writes when it closes the file.
    const std::uint64_t page = 4096;
    std::uint64_t format_pages = (old_format.size() + page - 1) / page;
    test_support::write_file(install.pool + "/filler", std::string(disk.free_bytes() - format_pages * page, 'x'));
    auto second = install.bake({"-q", "mine", "mine.tex"});
    EXPECT_EQ(second.status, 1) << second.out << second.err;
    // TeX could write none of its log: the old format's own stays, and is not named.
    std::string ours = install.bin + "/virtex: cannot load mine.fmt as the build wrote it, so it was not filed.\n";
    EXPECT_TRUE(second.err.ends_with(ours)) << second.err;
    EXPECT_NE(second.err.find("No space left on device"), std::string::npos) << "TeX's own report: " << second.err;
    EXPECT_TRUE(test_support::read_file(install.pool + "/mine.fmt") == old_format) << "the old format stays";
    EXPECT_EQ(test_support::read_file(install.pool + "/mine.log"), old_log);
    EXPECT_EQ(launcher_bytes(install.bin + "/mine"), launcher);
    names pool;
    for (const auto& entry : fs::directory_iterator(install.pool)) pool.push_back(entry.path().filename().string());
    std::sort(pool.begin(), pool.end());
    EXPECT_EQ(pool, (names{"filler", "mine.fmt", "mine.log", "tex.pool"}));
}

// Names are read as typed: '\\' separates directories, characters an
// earlier input made special are ordinary in the name, and a name beginning
// with "./" is the start directory's.
TEST_F(Engines, InputNamesAreReadAsTyped) {
    install.tree.write("work/sub/mine.tex", "\\count1=1\n");
    install.tree.write("work/active.tex", "\\catcode`\\{=1 \\catcode`\\}=2 \\catcode`\\~=13 \\def~{X}\n");
    install.tree.write("work/a~b.tex", "\\count1=2\n");
    install.tree.write("work/aXb.tex", "\\count1=99\n");
    // Blanks count one by one, whatever an earlier input made of a tab or a quote.
    install.tree.write("work/a  b.tex", "\\count1=3\n");
    install.tree.write("work/a\tb.tex", "\\count1=4\n");
    install.tree.write("work/a b.tex", "\\count1=99\n");
    install.tree.write("work/tab.tex", "\\catcode9=10\n");
    install.tree.write("work/quote.tex", "\\catcode`\\{=1 \\catcode`\\}=2 \\catcode`\\\"=13 \\def\"{X}\n");
    install.tree.write("work/q b.tex", "\\count1=5\n");
    // A name beginning with "./" is never looked up along the input path.
    install.tree.write("work/here/own.tex", "\\count1=6\n");
    install.tree.write("pool/here/own.tex", "\\count1=99\n");
    // A name is the file it names, whatever extensions it has.
    install.tree.write("work/x.tex.tex", "\\count1=7\n");
    install.tree.write("work/doc.tex", "\\catcode`\\{=1 \\catcode`\\}=2 \\message{[\\the\\count1]}\\end\n");
    const built_from_case cases[] = {
        {"a backslash", {}, {"sub\\mine.tex"}, "[1]"},
        {"a doubled extension", {}, {"x.tex.tex"}, "[7]"},
        {"an active character", {}, {"active.tex", "a~b.tex"}, "[2]"},
        {"two blanks", {}, {"a  b.tex"}, "[3]"},
        {"a tab read as a blank", {}, {"tab.tex", "a\tb.tex"}, "[4]"},
        {"an active quote", {}, {"quote.tex", "q b.tex"}, "[5]"},
        {"a name relative to where it was typed", {}, {"./here/own.tex"}, "[6]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        names args = {"-q", "typed"};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        auto built = install.bake(args, c.env);
        EXPECT_EQ(error_and_status_of(built), (outcome{"", 0})) << built.out;
        auto typeset = run_launcher("typed", "doc");
        EXPECT_NE(typeset.out.find(c.shown), std::string::npos) << typeset.out;
    }
}

}  // namespace
