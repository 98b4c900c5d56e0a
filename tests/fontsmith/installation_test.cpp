// fontsmith where users' TeX lives: an installation shaped like a full one,
// in its own texmf.cnf. TEXMF is the brace list of such installations, the
// system trees are root's and read-only, searched through their ls-R files
// alone ("!!"), and the user's trees lie under a HOME that holds none of
// them yet. As that user, tex and kpsewhich (as a driver asks, with a mode
// and without) make the fonts through the makers' names, with the real
// METAFONT and gftopk; then, with font making switched off, kpathsea finds
// them with and without a mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/process.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::run_result;

namespace {

// Sets up a whole TeX installation as root, then runs the real programs as an unprivileged user
// and checks where the fonts end up. The fixture fills the system trees, lists them in ls-R,
// closes them to writing and only then writes the configuration that joins them to the user's
// home. The test first makes fonts through tex and kpsewhich, then looks the same fonts up with
// making disabled, so its later steps depend on the files of the earlier ones. Directory
// inventories taken before and after show that nothing else changed. The makers' names come from a
// list read at run time, and a missing entry throws.
std::string maker(const std::string& kind) {
    std::istringstream lines(read_file(KPATHSEA_MAKERS_LIST));
    for (std::string line; std::getline(lines, line);) {
        // The 7 is the length of "_maker ", so for "tfm" the name starts at position 3 + 7 = 10.
        if (line.rfind(kind + "_maker ", 0) == 0) return line.substr(kind.size() + 7);
    }
    throw std::runtime_error("no " + kind + " maker in " KPATHSEA_MAKERS_LIST);
}

// Every entry below `top`, relative, with the size of each file.
std::string inventory(const std::string& top) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        std::string line = fs::relative(entry.path(), top).string();
        if (entry.is_regular_file()) line.append(" ").append(std::to_string(entry.file_size()));
        entries.push_back(line);
    }
    // Directory iteration has no fixed order; sorting makes two inventories comparable as strings.
    std::sort(entries.begin(), entries.end());
    std::string all;
    for (const std::string& line : entries) all += line + "\n";
    return all;
}

// The tree is declared first because members are initialised in order and the paths after it are
// built from it.
struct FullInstallation : ::testing::Test {
    test_support::temp_tree tree;
    std::string system = tree.path("system");
    std::string home = tree.path("home");
    std::string doc = tree.path("home/doc");
    std::string bin = tree.path("bin");
    std::string cnf = tree.path("cnf");
    const std::vector<std::string> system_trees = {"texmf-config", "texmf-var", "texmf-main", "texmf-local",
                                                   "texmf-dist"};

    // The order matters: a "!!" tree is searched through its ls-R alone, so each tree must be
    // complete before it is listed, and the permissions are set last so that they cover the ls-R
    // files too.
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the system trees must belong to another user than the one who runs";
        // The other user has to pass through the tree's root to reach anything below it.
        ASSERT_EQ(chmod(tree.root.c_str(), 0755), 0);
        for (const std::string& name : system_trees) tree.write("system/" + name + "/doc/README", name + "\n");
        tree.write("system/texmf-dist/fonts/source/sampler/sampler.mf", read_file(FIXTURES "/sampler.mf"));
        tree.make_dir("system/texmf-dist/web2c");
        run_result dumped = as_root(MF, {"-ini", FIXTURES "/fontbase", "dump"}, system + "/texmf-dist/web2c");
        ASSERT_EQ(dumped.status, 0) << dumped.out;
        // METAFONT started as mf loads the base of that name, so the dumped one is renamed to
        // suit; its log is removed before the trees are listed.
        fs::rename(system + "/texmf-dist/web2c/fontbase.base", system + "/texmf-dist/web2c/mf.base");
        fs::remove(system + "/texmf-dist/web2c/fontbase.log");
        for (const std::string& name : system_trees) {
            run_result listed = as_root(TREELIST, {}, system + "/" + name);
            ASSERT_EQ(listed.status, 0) << listed.err;
            // The listing is captured in full before this file is created, so ls-R does not list
            // itself.
            test_support::write_file(system + "/" + name + "/ls-R", listed.out);
        }
        // Everyone may read and search these trees, but only their owner, root, may write, which
        // leaves the user's own trees as the place for new fonts.
        for (const auto& entry : fs::recursive_directory_iterator(system)) {
            fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
        }

        tree.make_dir("home/doc");
        // Both directories change hands: TeX writes its output in doc, and the missing .texlive
        // trees have to be made below home.
        for (const std::string& mine : {home, doc}) ASSERT_EQ(chown(mine.c_str(), 65534, 65534), 0);
        std::string smith = test_support::unprivileged_copy(FONTSMITH, tree.root);
        // The links below are relative and live in bin, so they work only if the copy landed there
        // under exactly this name.
        ASSERT_EQ(smith, bin + "/fontsmith");
        for (const std::string& name : {maker("pk"), maker("tfm")}) fs::create_symlink("fontsmith", bin + "/" + name);
        fs::create_symlink(MF, bin + "/mf");
        fs::create_symlink(GFTOPK, bin + "/gftopk");

        // The user's trees come first and carry no "!!", so they are searched on disk and need no
        // ls-R; TEXMFCONFIG leads the list and is where the fonts are expected. PKFONTS has the
        // mode as a directory level, matching how fonts are filed. The FONTSMITH_MODE lines supply
        // the mode for a resolution when the caller names none.
        tree.write("cnf/texmf.cnf",
                   "TEXMFROOT = " + system + "\n"
                   "TEXMFDIST = $TEXMFROOT/texmf-dist\n"
                   "TEXMFMAIN = $TEXMFROOT/texmf-main\n"
                   "TEXMFLOCAL = $TEXMFROOT/texmf-local\n"
                   "TEXMFSYSVAR = $TEXMFROOT/texmf-var\n"
                   "TEXMFSYSCONFIG = $TEXMFROOT/texmf-config\n"
                   "TEXMFHOME = ~/texmf\n"
                   "TEXMFVAR = ~/.texlive/texmf-var\n"
                   "TEXMFCONFIG = ~/.texlive/texmf-config\n"
                   "TEXMF = {$TEXMFCONFIG,$TEXMFVAR,$TEXMFHOME,!!$TEXMFSYSCONFIG,!!$TEXMFSYSVAR,!!$TEXMFMAIN,"
                   "!!$TEXMFLOCAL,!!$TEXMFDIST}\n"
                   "TEXMFDBS = {!!$TEXMFSYSCONFIG,!!$TEXMFSYSVAR,!!$TEXMFMAIN,!!$TEXMFLOCAL,!!$TEXMFDIST}\n"
                   "VARTEXFONTS = $TEXMFVAR/fonts\n"
                   "TFMFONTS = .;{$TEXMF/fonts,$VARTEXFONTS}/tfm//\n"
                   "PKFONTS = .;{$TEXMF/fonts,$VARTEXFONTS}/pk/{$MAKETEX_MODE,modeless}//\n"
                   "MFINPUTS = .;$TEXMF/fonts/source//\n"
                   "MFBASES = .;$TEXMF/web2c\n"
                   "GFFONTS = .\n"
                   "FONTSMITH_MODE_300 = lowres\n"
                   "FONTSMITH_MODE_600 = medres\n"
                   "MKTEXTFM = 1\nMKTEXPK = 1\nMKTEXMF = 0\nMKTEXTEX = 0\nMKTEXFMT = 0\n");
    }

    run_result as_root(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd) const {
        test_support::run_request request;
        request.program = program;
        request.args = args;
        // kpathsea lets environment variables override texmf.cnf, so settings of the machine
        // running the test must not reach the program.
        request.clear_env = true;
        request.set_env = {{"PATH", bin}, {"TEXMFCNF", cnf}};
        request.cwd = cwd;
        return test_support::run(request);
    }

    // As the user, in the document's directory.
    run_result as_user(const std::string& program, const std::vector<std::string>& args) const {
        test_support::run_request request;
        request.program = program;
        request.args = args;
        request.clear_env = true;
        // HOME is what "~" in texmf.cnf expands to; without it the user's trees would not be below
        // this home.
        request.set_env = {{"PATH", bin}, {"TEXMFCNF", cnf}, {"HOME", home}};
        request.cwd = doc;
        request.unprivileged = true;
        return test_support::run(request);
    }
};

TEST_F(FullInstallation, FontsAreMadeInTheUsersFirstTreeAndFoundThereWithAndWithoutAMode) {
    // Taken before the first run as the user, for the comparison at the end.
    const std::string system_before = inventory(system);
    // The first tree of the list this user can write, made as needed.
    const std::string fonts = home + "/.texlive/texmf-config/fonts";

    // With -ini no format is loaded, so braces have no meaning until their category codes are set,
    // and the page is shipped out by hand.
    run_result typeset = as_user(TEX, {"-ini", "\\catcode`\\{=1 \\catcode`\\}=2 \\font\\x=sampler "
                                               "\\shipout\\hbox{\\x office} \\end"});
    EXPECT_EQ(typeset.status, 0) << typeset.out << typeset.err;
    EXPECT_NE(typeset.err.find("kpathsea: Running " + maker("tfm") + " sampler\n"), std::string::npos) << typeset.err;
    EXPECT_NE(typeset.out.find("Output written on texput.dvi (1 page"), std::string::npos) << typeset.out;
    EXPECT_TRUE(fs::exists(fonts + "/tfm/sampler.tfm"));

    struct request {
        std::vector<std::string> mode;  // kpsewhich's -mode, or none
        int dpi;
        std::string filed;  // below the fonts
    };
    // The second request names no mode: at 300 dpi FONTSMITH_MODE_300 gives lowres, and the font
    // is filed under that name.
    const request requests[] = {
        {{"-mode=medres"}, 600, "pk/medres/sampler.600pk"},
        {{}, 300, "pk/lowres/sampler.300pk"},
    };
    for (const request& r : requests) {
        std::vector<std::string> args = {"-mktex=pk", "-dpi=" + std::to_string(r.dpi)};
        args.insert(args.end(), r.mode.begin(), r.mode.end());
        args.push_back("sampler." + std::to_string(r.dpi) + "pk");
        run_result made = as_user(KPSEWHICH, args);
        EXPECT_EQ(made.out, fonts + "/" + r.filed + "\n");
        EXPECT_EQ(made.status, 0);
        // kpathsea's own lines alone: fontsmith said nothing.
        const std::string dpi = std::to_string(r.dpi);
        // Cutting the 6 characters of "-mode=" leaves "medres"; without a mode kpathsea passes
        // "/". At 600 dpi the command ends in "--bdpi 600 --mag 1+0/600 --dpi 600 sampler",
        // because base and wanted resolution are the same.
        EXPECT_EQ(made.err, "\nkpathsea: Running " + maker("pk") + " --mfmode " + (r.mode.empty() ? "/" : r.mode[0].substr(6)) +
                                " --bdpi " + dpi + " --mag 1+0/" + dpi + " --dpi " + dpi + " sampler\n");
        run_result read = as_user(PKTYPE, {fonts + "/" + r.filed});
        EXPECT_EQ(read.status, 0) << read.err;
        EXPECT_NE(read.out.find("(" + std::to_string(r.dpi) + " dpi)"), std::string::npos) << read.out;
    }

    // Found again, font making switched off: with the mode a driver names,
    // and without one.
    for (const auto& [mode, dpi, filed] : {std::tuple{"medres", 600, "pk/medres/sampler.600pk"},
                                           std::tuple{"lowres", 300, "pk/lowres/sampler.300pk"}}) {
        const std::string font = "sampler." + std::to_string(dpi) + "pk";
        // Each font is looked up both ways, whichever way it was made: the lowres one, made
        // without a mode, must also answer to its mode.
        for (const std::vector<std::string>& with : {std::vector<std::string>{std::string("-mode=") + mode},
                                                     std::vector<std::string>{}}) {
            // This option overrides MKTEXPK = 1 from texmf.cnf, so a hit can only be a file that
            // is already there.
            std::vector<std::string> args = {"-no-mktex=pk", "-dpi=" + std::to_string(dpi)};
            args.insert(args.end(), with.begin(), with.end());
            args.push_back(font);
            run_result found = as_user(KPSEWHICH, args);
            EXPECT_EQ(test_support::outcome_of(found), (test_support::outcome{fonts + "/" + filed + "\n", "", 0}))
                << font << (with.empty() ? " without a mode" : " with its mode");
        }
    }
    run_result tfm = as_user(KPSEWHICH, {"-no-mktex=tfm", "sampler.tfm"});
    EXPECT_EQ(tfm.out, fonts + "/tfm/sampler.tfm\n");

    EXPECT_EQ(inventory(system), system_before) << "the system trees are as they were";
    // The sizes are read from the files themselves, so this checks which entries exist, not how
    // large TeX's output is.
    EXPECT_EQ(inventory(doc), "texput.dvi " + std::to_string(fs::file_size(doc + "/texput.dvi")) + "\ntexput.log " +
                                  std::to_string(fs::file_size(doc + "/texput.log")) + "\n")
        << "nothing but TeX's own output in the document's directory";
    // The directory must still exist, since iterating over a missing one throws; it is expected to
    // be there and empty.
    EXPECT_EQ(inventory(fonts + "/../fonts/tmp"), "") << "nothing left in the work directory";
}

}  // namespace
