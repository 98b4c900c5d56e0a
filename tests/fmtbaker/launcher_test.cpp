// Launchers: the stub image with its minimum stack and name fields, written
// whole or not at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sys/stat.h>

#include "tests/fmtbaker/bake_support.h"

using namespace bake_test;
namespace fs = std::filesystem;

namespace {

// Makes launchers with -g or through a full build and compares their bytes with this stub image,
// read once for all tests. A launcher is a 2048-byte copy of it that differs in two places: four
// bytes of minimum stack at 532 and, from 556, 24 bytes of names, eight for the engine and sixteen
// for the program. without_fields undoes those changes, so that a comparison with `stub` covers
// every other byte. The failure tests record the old bytes or a directory listing first, then
// check that a refused or broken write changed neither. The last test pins the layout these
// offsets rely on.
const std::string stub = test_support::read_file(STUB_IMAGE);

// The launcher with its stack and name fields put back as in the stub image.
std::string without_fields(std::string bytes) {
    // at() throws on bytes too short to hold the fields, so a truncated launcher cannot pass as
    // equal to the stub.
    for (std::size_t at : {532, 533, 534, 535}) bytes.at(at) = stub.at(at);
    for (std::size_t at = 556; at < 580; ++at) bytes.at(at) = stub.at(at);
    return bytes;
}

// With -g only the launcher is made, and it goes into the current directory, which is why it is
// looked for in work and not in bin.
TEST(Launcher, IsTheStubImageWithItsFieldsSet) {
    struct launcher_case {
        const char* what;
        names args;
        std::string argv0;
        std::string image_field;
        std::string program_field;
    };
    // The names cover both sides of the field limits. A name that fills its field, sixteen
    // characters for the program or eight for the engine, leaves no room for a terminating zero;
    // shorter ones are padded.
    const launcher_case cases[] = {
        {"sixteen characters fill the field", {"-g", "sixteen_chars_xx"}, FMTBAKER, padded("virtex", 8),
         "sixteen_chars_xx"},
        {"nine characters are stored whole", {"-g", "ninechars"}, FMTBAKER, padded("virtex", 8),
         padded("ninechars", 16)},
        {"METAFONT", {"-g", "mybase"}, "bakemf", padded("virmf", 8), padded("mybase", 16)},
        {"an engine name of 8 characters fills the field", {"-g", "mine"}, "baketexpl", "virtexpl",
         padded("mine", 16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installation install;
        // "baketexpl" stands for the pair initexpl and virtexpl, so these links have to exist
        // before the last case runs.
        fs::create_symlink(FAKE_ENGINE, install.bin + "/initexpl");
        fs::create_symlink(FAKE_ENGINE, install.bin + "/virtexpl");
        EXPECT_EQ(error_and_status_of(install.bake(c.args, {}, c.argv0)), (outcome{"", 0}));
        std::string launcher = install.work + "/" + c.args.back();
        std::string bytes = launcher_bytes(launcher);
        ASSERT_EQ(bytes.size(), 2048u);
        // The stack size is stored low byte first: 00 00 08 00 is 0x00080000, or 524288, twice the
        // 262144 in the stub image. The explicit length keeps the string from ending at its first
        // zero byte.
        EXPECT_EQ(bytes.substr(532, 4), std::string("\x00\x00\x08\x00", 4));
        EXPECT_EQ(image_name_of(launcher), c.image_field);
        EXPECT_EQ(program_name_of(launcher), c.program_field);
        EXPECT_EQ(without_fields(bytes), stub);
        struct stat st {};
        ASSERT_EQ(stat(launcher.c_str(), &st), 0);
        EXPECT_NE(st.st_mode & 0100, 0u) << "the launcher can be run";
    }
}

TEST(Launcher, ReplacesALongerLauncherCompletely) {
    installation install;
    // Begins with a whole stub, so it is accepted as a launcher. Writing 2048 bytes over its 5048
    // without cutting the file would leave the tail of x's behind.
    install.tree.write("work/mine", stub + std::string(3000, 'x'));
    EXPECT_EQ(error_and_status_of(install.bake({"-g", "mine"})), (outcome{"", 0}));
    EXPECT_EQ(launcher_bytes(install.work + "/mine").size(), 2048u);
    EXPECT_EQ(without_fields(launcher_bytes(install.work + "/mine")), stub);
    EXPECT_EQ(image_name_of(install.work + "/mine"), padded("virtex", 8));
}

// Refused before anything is built: the file stays as it was and no engine runs.
TEST(Launcher, ReplacesNothingButALauncher) {
    struct target_case {
        const char* what;
        names args;
        std::string cwd;  // relative to the root
        std::string err;  // @ for bin/
    };
    // The first two cases are refused by name alone, since work holds no file called virtex or
    // initex. The rest are refused for what is found at the target: a link is turned down even
    // when it leads to a real launcher. The last case leaves out -g, so its target lies in bin and
    // the message shows the full path.
    const target_case cases[] = {
        {"the vir engine", {"-q", "virtex", "a.tex"}, "work", "virtex: is the name of an engine.\n"},
        {"the ini engine, with -g", {"-g", "initex"}, "work", "initex: is the name of an engine.\n"},
        {"a file", {"-g", "Makefile"}, "work", "Makefile: exists and is not a launcher.\n"},
        {"a link to the program itself", {"-g", "baketex"}, "bin", "baketex: exists and is not a launcher.\n"},
        {"a link to a launcher", {"-g", "alias"}, "work", "alias: exists and is not a launcher.\n"},
        {"a directory", {"-g", "dir"}, "work", "dir: exists and is not a launcher.\n"},
        {"a FIFO", {"-g", "fifo"}, "work", "fifo: exists and is not a launcher.\n"},
        {"a file beside the vir engine", {"tool", "a.tex"}, "work", "@/tool: exists and is not a launcher.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installation install;
        install.tree.write("work/Makefile", "all:\n");
        install.tree.write("work/dir/inside", "kept\n");
        install.tree.write("work/launcher", stub);
        install.tree.write("bin/tool", "#!/bin/sh\n");
        fs::create_symlink("launcher", install.work + "/alias");
        fs::create_symlink(FMTBAKER, install.bin + "/baketex");
        // Opening a FIFO for reading normally waits for a writer, so a check that simply opened
        // the target would hang here.
        ASSERT_EQ(mkfifo((install.work + "/fifo").c_str(), 0644), 0);
        // Taken after the fixtures are in place, so that any later difference comes from the run.
        names before = install.listing();
        std::string makefile = test_support::read_file(install.work + "/Makefile");
        auto result = install.bake(c.args, {}, FMTBAKER, install.tree.path(c.cwd));
        EXPECT_EQ(error_and_status_of(result), (outcome{std::regex_replace(c.err, std::regex("@"), install.bin), 1}));
        EXPECT_EQ(install.listing(), before);
        EXPECT_EQ(test_support::read_file(install.work + "/Makefile"), makefile);
        // A link replaced by a regular file would still have the same name, so the kind of file is
        // checked as well.
        EXPECT_TRUE(fs::is_symlink(install.bin + "/virtex"));
        EXPECT_TRUE(fs::is_symlink(install.bin + "/baketex"));
        EXPECT_EQ(install.recorded(), "") << "no engine ran";
    }
}

// A write cut short by the file size limit leaves the old launcher as it was
// and no partial file beside it.
TEST(Launcher, AShortWriteKeepsThePreviousLauncher) {
    installation install;
    EXPECT_EQ(error_and_status_of(install.bake({"-g", "mine"})), (outcome{"", 0}));
    std::string previous = launcher_bytes(install.work + "/mine");
    names before = install.listing();

    test_support::run_request request;
    request.program = "/bin/sh";
    // One block is less than the 2048 bytes of a launcher, so the write must fail midway. Ignoring
    // XFSZ, which lasts through exec, turns the killing signal into a "File too large" error the
    // program can handle. The first word after the script becomes $0, the program to run. "-s 1M"
    // makes the new launcher differ from the old one, so a replacement would be noticed.
    request.args = {"-c", "ulimit -f 1; trap '' XFSZ; exec \"$0\" \"$@\"", FMTBAKER, "-s", "1M", "-g", "mine"};
    request.clear_env = true;
    request.set_env = {{"PATH", install.bin}};
    request.cwd = install.work;
    EXPECT_EQ(error_and_status_of(test_support::run(request)), (outcome{"mine: File too large\n", 1}));
    EXPECT_EQ(launcher_bytes(install.work + "/mine"), previous);
    EXPECT_EQ(install.listing(), before);
}

// A file put at the launcher's name while the engine runs is not replaced;
// the format is built all the same.
TEST(Launcher, AFileThatAppearsDuringTheBuildStays) {
    struct appearing_case {
        const char* what;
        bool launcher_before;
    };
    // The second case begins with a true launcher, which passes the check made before the engine
    // starts.
    for (const appearing_case& c : {appearing_case{"where there was none", false},
                                    appearing_case{"in place of the old launcher", true}}) {
        SCOPED_TRACE(c.what);
        installation install;
        if (c.launcher_before) {
            EXPECT_EQ(error_and_status_of(install.bake({"mine", "a.tex"})), (outcome{"", 0}));
        }
        // The fake engine removes whatever is at this path and writes a script there. A check made
        // only before the build would miss it, so the target must be looked at again before the
        // launcher is put in place.
        auto result = install.bake({"mine", "b.tex"}, {{"FAKE_PLANT", install.bin + "/mine"}});
        EXPECT_EQ(error_and_status_of(result), (outcome{install.bin + "/mine: exists and is not a launcher.\n", 1}));
        EXPECT_EQ(test_support::read_file(install.bin + "/mine"), "#!/bin/sh\necho mine\n");
        // The text comes from the driver for b.tex, so in the second case the format left by a.tex
        // has been replaced even though the run ends with status 1.
        EXPECT_EQ(test_support::read_file(install.pool + "/mine.fmt"), "format of \\input b\n\\dump\n");
        names bin;
        for (const auto& entry : fs::directory_iterator(install.bin)) bin.push_back(entry.path().filename().string());
        std::sort(bin.begin(), bin.end());
        EXPECT_EQ(bin, (names{"inimf", "initex", "mine", "virmf", "virtex"})) << "no temporary launcher stays";
    }
}

// Where no file can be made beside it, the launcher is rewritten in place;
// a write that the file size limit cuts short leaves the old launcher.
TEST(Launcher, ARewriteInPlaceCutShortKeepsTheOldLauncher) {
    installation install;
    install.make_unprivileged();
    EXPECT_EQ(error_and_status_of(install.bake_unprivileged({"-g", "mine"})), (outcome{"", 0}));
    std::string previous = launcher_bytes(install.work + "/mine");
    // Without write permission on the directory no temporary file can be made or renamed, but the
    // launcher itself can still be opened for writing.
    ASSERT_EQ(chmod(install.work.c_str(), 0555), 0);
    EXPECT_EQ(error_and_status_of(install.bake_unprivileged({"-s", "1M", "-g", "mine"}, "ulimit -f 1; trap '' XFSZ")),
              (outcome{"mine: File too large\n", 1}));
    // Writing in place touches the only copy, so after the failure the complete old contents must
    // be there again, not a mix of old and new.
    EXPECT_EQ(launcher_bytes(install.work + "/mine"), previous);
}

// Permission bits bind only an unprivileged user.
TEST(Launcher, FieldsAreSetEvenWhenTheUmaskTakesTheWriteBit) {
    installation install;
    // Under umask 0222 a new file has no write permission from the start. An unprivileged program
    // could not open it a second time to fill in the fields; they have to be written through the
    // descriptor that created it.
    EXPECT_EQ(error_and_status_of(install.bake_unprivileged({"-g", "ro"}, "umask 0222")), (outcome{"", 0}));
    EXPECT_EQ(image_name_of(install.work + "/ro"), padded("virtex", 8));
    EXPECT_EQ(program_name_of(install.work + "/ro"), padded("ro", 16));
}

// The launcher is renamed into place; in a directory where no new file can
// be made, a launcher that can be written is refreshed in place.
TEST(Launcher, ADirectoryThatIsNotWritable) {
    struct directory_case {
        const char* what;
        std::uint32_t launcher_mode;  // 0: no launcher there
        std::string err;
        std::uint32_t stack;  // in the launcher afterwards
    };
    // The launcher made first has the default stack of 524288, and "-s 1M" asks for 1048576, so
    // the stack found afterwards tells whether the file was rewritten. A stack of 0 skips that
    // check where no launcher exists.
    const directory_case cases[] = {
        {"a writable launcher is refreshed", 0644, "", 1048576},
        {"a launcher that is not writable stays", 0444, "mine: Permission denied\n", 524288},
        {"no launcher yet", 0, "mine: Permission denied\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installation install;
        install.make_unprivileged();
        if (c.launcher_mode != 0) {
            // The order counts: the launcher is made while work is still writable, then gets its
            // own mode, and only then is the directory closed.
            EXPECT_EQ(error_and_status_of(install.bake_unprivileged({"-g", "mine"})), (outcome{"", 0}));
            ASSERT_EQ(chmod((install.work + "/mine").c_str(), c.launcher_mode), 0);
        }
        ASSERT_EQ(chmod(install.work.c_str(), 0555), 0);
        names before = install.listing();
        EXPECT_EQ(error_and_status_of(install.bake_unprivileged({"-s", "1M", "-g", "mine"})),
                  (outcome{c.err, c.err.empty() ? 0 : 1}));
        EXPECT_EQ(install.listing(), before);
        if (c.stack != 0) {
            EXPECT_EQ(minimum_stack_of(install.work + "/mine"), c.stack);
        }
    }
}

// The fields launchers are read and written by, as the image holds them;
// that it runs as a DOS program is for DOSBox to show.
TEST(StubImage, HoldsTheFieldsLaunchersAreReadBy) {
    ASSERT_EQ(stub.size(), 2048u);
    EXPECT_EQ(stub.substr(0, 2), "MZ");
    EXPECT_EQ(stub.substr(512, 16), "go32stub, v 2.00");
    EXPECT_EQ(stub.substr(532, 4), std::string("\x00\x00\x04\x00", 4)) << "minimum stack: 256 KiB";
    EXPECT_EQ(stub.substr(556, 8), std::string(8, '\0')) << "image name";
    EXPECT_EQ(stub.substr(564, 16), std::string(16, '\0')) << "program name";
}

}  // namespace
