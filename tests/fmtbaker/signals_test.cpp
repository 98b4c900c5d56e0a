// Signals during the build run: the old format and launcher stay whatever
// ends it, nothing of the run is left behind, and what the program was
// started without stays so for it and for the engine.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>

#include "tests/fmtbaker/bake_support.h"

using namespace bake_test;
namespace fs = std::filesystem;

namespace {

// A first build, so that there is an old format and launcher to keep.
void build_once(installation& install) {
    ASSERT_EQ(error_and_status_of(install.bake({"mine", "a.tex"})), (outcome{"", 0}));
    install.tree.write("pool/mine.fmt", "old format");
}

// A write that fails, to standard error or to a file, ends the run as any
// other failure: reported when it can be, nothing left behind.
TEST(Signals, AWriteThatFailsLeavesNothingBehind) {
    struct write_case {
        const char* what;
        std::string script;  // prints fmtbaker's status on standard output
        const char* mode;
        std::string err;  // a pattern
    };
    const write_case cases[] = {
        // The engine's output and the messages go to a reader that is gone.
        {"output cut off", "{ { \"$0\" \"$@\"; echo $? >&3; } 2>&1 | /usr/bin/head -c 1 >/dev/null; } 3>&1",
         "flood", ""},
        // The temporary launcher does not fit the file size limit.
        {"file size limit", "ulimit -f 1; \"$0\" \"$@\"; echo $?", "dump", "[^\n]*/bin/mine[^/\n]*: File too large\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installation install;
        build_once(install);
        std::string launcher = launcher_bytes(install.bin + "/mine");
        names before = install.listing();
        auto result = install.bake_by_shell(c.script, {"mine", "b.tex"}, {{"FAKE_MODE", c.mode}});
        EXPECT_EQ(result.out, "1\n");
        EXPECT_TRUE(std::regex_match(result.err, std::regex(c.err))) << result.err;
        EXPECT_EQ(install.listing(), before);
        EXPECT_EQ(test_support::read_file(install.pool + "/mine.fmt"), "old format");
        EXPECT_EQ(launcher_bytes(install.bin + "/mine"), launcher);
    }
}

// The engine sends the signal to fmtbaker and to itself: ignored from the
// start, it ends neither, and the build completes.
TEST(Signals, ASignalIgnoredAtTheStartStaysIgnoredForTheBuildAndTheEngine) {
    struct ignored_case {
        const char* what;
        const char* script;
        const char* mode;
    };
    const ignored_case cases[] = {
        {"nohup", "exec /usr/bin/nohup \"$0\" \"$@\"", "signal-both-HUP"},
        {"terminate ignored", "trap '' TERM; exec \"$0\" \"$@\"", "signal-both-TERM"},
        {"interrupts ignored, as for a job started with &", "trap '' INT; exec \"$0\" \"$@\"", "signal-INT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installation install;
        auto result = install.bake_by_shell(c.script, {"mine", "b.tex"}, {{"FAKE_MODE", c.mode}});
        EXPECT_EQ(error_and_status_of(result), (outcome{"", 0}));
        EXPECT_EQ(test_support::read_file(install.pool + "/mine.fmt"), "format of \\input b\n\\dump\n");
        EXPECT_EQ(image_name_of(install.bin + "/mine"), padded("virtex", 8));
    }
}

// The ini engine is a wrapper that runs the engine as a child of its own, as
// a shell script without exec does; the engine signals fmtbaker and goes on
// for a second, then finishes. The signal ends every process of the engine.
TEST(Signals, TheTerminateSignalEndsEveryProcessOfTheEngine) {
    for (int signal_number : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        installation install;
        fs::remove(install.bin + "/initex");
        install.tree.write("bin/initex", std::string("#!/bin/sh\nFAKE_TARGET=$PPID '") + FAKE_ENGINE + "' \"$@\"\n");
        fs::permissions(install.bin + "/initex", fs::perms::owner_all);
        build_once(install);
        std::string launcher = launcher_bytes(install.bin + "/mine");
        names before = install.listing();
        std::string mode = signal_number == SIGTERM ? "signal-TERM" : "signal-HUP";
        auto result = install.bake({"mine", "b.tex"}, {{"FAKE_MODE", mode}});
        EXPECT_EQ(result.status, 128 + signal_number) << result.err;
        EXPECT_EQ(install.recorded().find("went on after the signal"), std::string::npos) << install.recorded();
        EXPECT_EQ(install.listing(), before) << "no engine wrote on after the run ended";
        EXPECT_EQ(test_support::read_file(install.pool + "/mine.fmt"), "old format");
        EXPECT_EQ(launcher_bytes(install.bin + "/mine"), launcher);
    }
}

}  // namespace
