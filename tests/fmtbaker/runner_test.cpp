// Running launchers on POSIX: through runstub at a shell, and through the
// platform's spawn, as the stub would run them.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "tests/fmtbaker/bake_support.h"

using namespace bake_test;
namespace fs = std::filesystem;

namespace {

// A launcher made from the stub image by hand, with any fields.
void make_launcher(const std::string& path, const std::string& image, const std::string& program,
                   std::uint32_t stack = 262144) {
    std::string bytes = test_support::read_file(STUB_IMAGE);
    // The stack goes in lowest byte first, whatever the host's byte order: 262144 is 0x40000, so
    // bytes 532 to 535 become 00 00 04 00, the value the stub image already holds.
    for (int i = 0; i < 4; ++i) bytes[532 + i] = static_cast<char>((stack >> (8 * i)) & 0xff);
    // Each replacement has to be exactly as long as the span it replaces; a shorter or longer one
    // would shift every byte behind it, and the program name would no longer start at 564.
    bytes.replace(556, 8, padded(image, 8));
    bytes.replace(564, 16, padded(program, 16));
    test_support::write_file(path, bytes);
    // Set by chmod rather than at creation, so the umask cannot take the execute bits away.
    chmod(path.c_str(), 0755);
}

// Each test gets a fresh installation. A test puts launchers into it, starts one with run(), and
// reads through line() what the engine recorded about its own start.
struct Runner : ::testing::Test {
    installation install;

    // Runs `program` with `args` in work/, the stack's soft limit first set to
    // `stack_kib` KiB when given; a program that hangs is ended after 10 s.
    test_support::run_result run(const std::string& program, const names& args,
                                 const std::string& stack_kib = "") const {
        test_support::run_request request;
        request.program = "/bin/sh";
        // The program is passed as $0 and its arguments as $@, so paths and arguments need no
        // quoting in the script. Only the soft limit is set, which leaves the started program free
        // to raise it again up to the hard limit. If the program ignores the first signal from
        // timeout, it is killed one second later.
        request.args = {"-c",
                        (stack_kib.empty() ? "" : "ulimit -S -s " + stack_kib + "; ") +
                            "exec /usr/bin/timeout -k 1 10 \"$0\" \"$@\"",
                        program};
        request.args.insert(request.args.end(), args.begin(), args.end());
        request.clear_env = true;
        // PATH holds nothing but bin/, so a bare launcher name can only be found there; this is
        // also why the script calls timeout by its full path.
        request.set_env = {{"PATH", install.bin}, {"FAKE_RECORD", install.record}, {"FAKE_MODE", "no-dump"}};
        request.cwd = install.work;
        return test_support::run(request);
    }

    std::string line(const std::string& start) const {
        // The newline put in front lets the first line match like any other, and keeps `start`
        // from matching in the middle of a line. With "\nargv0=/x\narg1=a\n" and "arg1=", `at` is
        // 9 and the next newline is at 16, so 6 characters are returned: "arg1=a". No match gives
        // "(none)", which shows up in the failure message.
        std::string record = "\n" + install.recorded();
        std::size_t at = record.find("\n" + start);
        if (at == std::string::npos) return "(none)";
        return record.substr(at + 1, record.find('\n', at + 1) - at - 1);
    }
};

TEST_F(Runner, StartsTheImageUnderTheProgramName) {
    struct run_case {
        const char* what;
        names args;  // to runstub
        std::string argv0;
    };
    make_launcher(install.bin + "/latex", "virtex", "latex");
    make_launcher(install.bin + "/plain", "virtex", "");
    // This launcher's image is itself a launcher, so two steps lead to the engine. "Outer" differs
    // from the file name in its capital, which shows that the name comes from the field and not
    // from the path.
    make_launcher(install.bin + "/outer", "latex", "Outer");
    make_launcher(install.bin + "/mixed", "virtex", "MakeTeXTFM");
    const run_case cases[] = {
        {"a path", {install.bin + "/latex", "story.tex", "-x"}, install.bin + "/latex"},
        {"a name along PATH", {"latex", "story.tex", "-x"}, install.bin + "/latex"},
        {"an empty program name field gives the launcher's name", {"plain", "story.tex", "-x"},
         install.bin + "/plain"},
        {"capitals stay", {"mixed", "story.tex", "-x"}, install.bin + "/MakeTeXTFM"},
        {"a launcher naming a launcher: the first one's name", {"outer", "story.tex", "-x"}, install.bin + "/Outer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a case whose engine never started could pass on the record of the case
        // before it.
        fs::remove(install.record);
        EXPECT_EQ(error_and_status_of(run(RUNSTUB, c.args)), (outcome{"", 0}));
        EXPECT_EQ(line("argv0="), "argv0=" + c.argv0);
        std::string record = install.recorded();
        // Comparing everything ahead of "cwd=" also catches an extra, missing or reordered
        // argument, which looking up single lines would not.
        EXPECT_EQ(record.substr(0, record.find("cwd=")), "argv0=" + c.argv0 + "\narg1=story.tex\narg2=-x\n");
    }
}

TEST_F(Runner, TheSpawnRunsLaunchersToo) {
    make_launcher(install.bin + "/latex", "virtex", "latex");
    auto result = run(SPAWNER, {install.bin + "/latex", "story.tex"});
    EXPECT_EQ(result.out, "status 0\nafter\n");
    EXPECT_EQ(line("argv0="), "argv0=" + install.bin + "/latex");
    EXPECT_EQ(line("arg1="), "arg1=story.tex");
}

TEST_F(Runner, PassesTheExitStatusOn) {
    make_launcher(install.bin + "/latex", "virtex", "latex");
    // run() always asks the engine for "no-dump", so the failing mode needs a request of its own,
    // here without the shell and its time limit.
    auto request_fail = [&] {
        test_support::run_request request;
        request.program = RUNSTUB;
        request.args = {"latex", "story.tex"};
        request.clear_env = true;
        request.set_env = {{"PATH", install.bin}, {"FAKE_MODE", "fail"}};
        request.cwd = install.work;
        return test_support::run(request);
    };
    EXPECT_EQ(error_and_status_of(request_fail()), (outcome{"", 1}));
}

TEST_F(Runner, RaisesTheStackLimitButNeverLowersIt) {
    struct stack_case {
        std::uint32_t minimum;
        std::string soft_kib;
        std::string seen;
    };
    // Minimums are in bytes, soft limits in KiB: 8192 KiB is 8388608 bytes. 64 MiB lies above that
    // and raises the limit to 67108864; 256 KiB and an equal 8 MiB leave it alone. The hard limit
    // must allow these values, and the last case needs it to be unlimited.
    const stack_case cases[] = {
        {64u << 20, "8192", "67108864"},
        {262144, "8192", "8388608"},
        {8u << 20, "8192", "8388608"},
        {64u << 20, "unlimited", "unlimited"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seen);
        make_launcher(install.bin + "/latex", "virtex", "latex", c.minimum);
        for (const char* runner : {RUNSTUB, SPAWNER}) {
            fs::remove(install.record);
            // The result is not looked at: if no engine starts, the removed record makes line()
            // return "(none)" and the check below fails.
            run(runner, {install.bin + "/latex"}, c.soft_kib);
            EXPECT_EQ(line("stack="), "stack=" + c.seen) << runner;
        }
    }
}

TEST_F(Runner, WhatItRefuses) {
    struct refusal_case {
        const char* what;
        names args;
        std::string err;
        int status;
        const char* spawned;  // what the spawn gives for the same program
    };
    make_launcher(install.bin + "/self", "self", "self");
    make_launcher(install.bin + "/own", "", "own");
    make_launcher(install.bin + "/gone", "nothere", "gone");
    make_launcher(install.bin + "/ping", "pong", "ping");
    make_launcher(install.bin + "/pong", "ping", "pong");
    // These eight characters fill the image field exactly, so the path is stored whole.
    make_launcher(install.bin + "/up", "../../sh", "up");
    make_launcher(install.bin + "/back", "..\\sh", "back");
    make_launcher(install.bin + "/dot", ".", "dot");
    make_launcher(install.bin + "/dotdot", "..", "dotdot");
    // The image "up" is in the same directory and so acceptable by itself; the refusal comes one
    // step later, yet the message names the launcher that was asked for.
    make_launcher(install.bin + "/outward", "up", "outward");
    make_launcher(install.bin + "/topipe", "pipe", "topipe");
    // Opening a FIFO for reading waits for a writer, so a runner that did so would hang until
    // timeout ends it, and the expected status would not match.
    ASSERT_EQ(mkfifo((install.bin + "/pipe").c_str(), 0755), 0);
    install.tree.write("work/short", "MZ");
    fs::create_symlink(install.bin + "/ping", install.work + "/toping");
    fs::create_symlink("circle", install.work + "/circle");
    // d/a names b, a link to ../e/b2, which names a2, a link back to ../d/a.
    install.tree.make_dir("loop/d");
    install.tree.make_dir("loop/e");
    // The loop closes only if each image is looked up beside the real file: "a2" exists in e/,
    // where b2 lies, and not in d/, where the link b lies. A lookup beside the link would report a
    // missing image instead of a loop.
    make_launcher(install.tree.path("loop/d/a"), "b", "a");
    fs::create_symlink("../e/b2", install.tree.path("loop/d/b"));
    make_launcher(install.tree.path("loop/e/b2"), "a2", "b2");
    fs::create_symlink("../d/a", install.tree.path("loop/e/a2"));
    // The status tells the failures apart: 2 for wrong usage, 127 when the launcher itself is not
    // found, 126 when it is found but cannot be run. A missing image therefore gives 126. A null
    // `spawned` skips the spawn check, and the case without arguments needs that because the code
    // below reads the first argument.
    const refusal_case cases[] = {
        {"no arguments", {}, "Usage: runstub LAUNCHER [ARGUMENT...]\n", 2, nullptr},
        {"a missing name", {"nothere"}, "runstub: nothere: not found\n", 127, "status -1\n"},
        {"a missing path", {"./nothere"}, "runstub: ./nothere: not found\n", 127, "status -1\n"},
        {"a program that is not a launcher", {"virtex"}, "runstub: virtex: not a launcher\n", 126, nullptr},
        {"a file too short", {"./short"}, "runstub: ./short: not a launcher\n", 126, nullptr},
        {"a launcher naming itself", {"self"}, "runstub: self: launchers form a loop\n", 126, "status -1\n"},
        {"an empty image name is the launcher's own file", {"own"}, "runstub: own: launchers form a loop\n", 126,
         "status -1\n"},
        {"two naming each other", {"ping"}, "runstub: ping: launchers form a loop\n", 126, "status -1\n"},
        {"a link into a loop", {"../work/toping"}, "runstub: ../work/toping: launchers form a loop\n", 126,
         "status -1\n"},
        {"a loop through links into other directories", {"../loop/d/a"},
         "runstub: ../loop/d/a: launchers form a loop\n", 126, "status -1\n"},
        {"a missing image is named", {"gone"}, "runstub: " + install.bin + "/nothere: No such file or directory\n",
         126, "status -1\n"},
        {"a missing image beside a launcher given by path", {"../bin/gone"},
         "runstub: ../bin/nothere: No such file or directory\n", 126, "status -1\n"},
        {"an image two directories up", {"up"}, "runstub: up: Operation not permitted\n", 126, "status -1\n"},
        {"an image behind a backslash", {"back"}, "runstub: back: Operation not permitted\n", 126, "status -1\n"},
        {"the directory itself", {"dot"}, "runstub: dot: Operation not permitted\n", 126, "status -1\n"},
        {"its parent", {"dotdot"}, "runstub: dotdot: Operation not permitted\n", 126, "status -1\n"},
        {"a launcher naming one that leads out", {"outward"}, "runstub: outward: Operation not permitted\n", 126,
         "status -1\n"},
        {"a FIFO is not a launcher", {"../bin/pipe"}, "runstub: ../bin/pipe: not a launcher\n", 126, nullptr},
        {"a link that leads to itself", {"./circle"}, "runstub: ./circle: Too many levels of symbolic links\n", 126,
         nullptr},
        {"a launcher named as a directory", {"../bin/ping/"}, "runstub: ../bin/ping/: Not a directory\n", 126,
         nullptr},
        {"a FIFO as the image", {"topipe"}, "runstub: " + install.bin + "/pipe: Permission denied\n", 126,
         "status -1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(error_and_status_of(run(RUNSTUB, c.args)), (outcome{c.err, c.status}));
        if (c.spawned != nullptr) {
            names spawn_args = c.args;
            // The spawn gets a path where runstub gets a bare name: "self" becomes bin/self under
            // the root. A leading "../" is put behind work/, while "./nothere" is passed as it
            // stands.
            if (spawn_args[0].find('/') == std::string::npos) spawn_args[0] = install.bin + "/" + spawn_args[0];
            if (spawn_args[0].rfind("../", 0) == 0) spawn_args[0] = install.work + "/" + spawn_args[0];
            EXPECT_EQ(run(SPAWNER, spawn_args).out, std::string(c.spawned) + "after\n");
        }
    }
    // The record is not removed between cases, so this one check covers them all.
    EXPECT_EQ(install.recorded(), "") << "no engine ran";
}

// runstub must read a launcher to run it: one the user may run but not read
// is refused with the system's reason, not taken for something else.
TEST_F(Runner, ALauncherThatMayNotBeReadIsRefusedWithTheReason) {
    install.make_unprivileged();
    make_launcher(install.bin + "/latex", "virtex", "latex");
    // Mode 0311 leaves the owner write and execute and the others execute, with read for nobody.
    // The superuser could read the file regardless, so the request has to run unprivileged.
    ASSERT_EQ(chmod((install.bin + "/latex").c_str(), 0311), 0);
    test_support::run_request request;
    request.program = test_support::unprivileged_copy(RUNSTUB, install.tree.path("prog"));
    request.args = {install.bin + "/latex", "story.tex"};
    request.unprivileged = true;
    request.cwd = install.work;
    EXPECT_EQ(error_and_status_of(test_support::run(request)),
              (outcome{"runstub: " + install.bin + "/latex: Permission denied\n", 126}));
    EXPECT_EQ(install.recorded(), "") << "no engine ran";
}

// A directory of links to launchers: each runs the engine beside the
// launcher file, never one beside the link.
TEST_F(Runner, ALinkToALauncherRunsTheEngineOfTheLaunchersDirectory) {
    make_launcher(install.bin + "/latex", "virtex", "latex");
    // A decoy engine beside the links: if it were started, the record would hold "planted" and no
    // argv0 line. It is made executable so that a wrong lookup really runs it.
    install.tree.write("links/virtex", "#!/bin/sh\necho planted >\"$FAKE_RECORD\"\n");
    chmod(install.tree.path("links/virtex").c_str(), 0755);
    fs::create_symlink(install.bin + "/latex", install.tree.path("links/latex"));
    // This link points to the other link, so two links have to be followed before the launcher's
    // directory is known.
    fs::create_symlink("latex", install.tree.path("links/alias"));
    for (const char* link : {"links/latex", "links/alias"}) {
        SCOPED_TRACE(link);
        for (const char* runner : {RUNSTUB, SPAWNER}) {
            fs::remove(install.record);
            run(runner, {install.tree.path(link), "story.tex"});
            EXPECT_EQ(line("argv0="), "argv0=" + install.bin + "/latex") << runner;
            EXPECT_EQ(line("arg1="), "arg1=story.tex") << runner;
        }
    }
}

TEST_F(Runner, ALauncherFromFmtbakerRunsTheVirEngine) {
    // Baking inside bin/ puts the launcher beside the engines, where both its image and the PATH
    // search will find it.
    EXPECT_EQ(error_and_status_of(install.bake({"-g", "mine"}, {}, FMTBAKER, install.bin)), (outcome{"", 0}));
    // The soft limit of 256 KiB is below the 524288 bytes a launcher baked without -s asks for, so
    // the run has to raise it; a higher limit would be left alone and hide the baked value.
    EXPECT_EQ(error_and_status_of(run(RUNSTUB, {"mine", "doc"}, "256")), (outcome{"", 0}));
    EXPECT_EQ(line("argv0="), "argv0=" + install.bin + "/mine");
    EXPECT_EQ(line("stack="), "stack=524288");
}

}  // namespace
