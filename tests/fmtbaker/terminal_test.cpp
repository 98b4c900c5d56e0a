// The build run on a real terminal: the engine, in a process group of its
// own, still reads the terminal and gets Ctrl-C and Ctrl-Z as before.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "tests/fmtbaker/bake_support.h"
#include "tests/support/process.h"
#include "tests/support/terminal.h"

using namespace bake_test;
using test_support::terminal_session;
namespace fs = std::filesystem;

namespace {

// Waits until the engine has started (FAKE_STARTED names `started`).
bool wait_for_engine(terminal_session& session, const std::string& started) {
    for (int tries = 0; tries < 1000 && !fs::exists(started); ++tries) session.still_running(std::chrono::milliseconds(10));
    return fs::exists(started);
}

// The state letter of the engine that made `started` ("R", "S", "T", ...),
// empty when it cannot be read.
std::string engine_state(const std::string& started) {
    long pid = 0;
    if (!(std::ifstream(started) >> pid)) return "";
    return test_support::stat_of_process(pid).fields.substr(0, 1);
}

// The terminal's Ctrl-Z reaches the build and the engine at once, but the
// shell sees only its own child, fmtbaker, stop: an engine not yet run since
// is still in its read of the terminal, and would take what is typed next.
// Waits until the engine has stopped too.
bool wait_for_engine_stop(terminal_session& session, const std::string& started) {
    for (int tries = 0; tries < 1000 && engine_state(started) != "T"; ++tries) session.still_running(std::chrono::milliseconds(10));
    return engine_state(started) == "T";
}

// `script` in /bin/sh on a terminal of its own, with $fmtbaker the program
// and "$@" `args`, in the installation's work directory and environment.
terminal_session bake_on_terminal(const installation& install, const std::string& script, const names& args,
                                  const std::map<std::string, std::string>& env = {}) {
    names shell_args{"-c", "cd \"$0\" || exit; fmtbaker=$1; shift; " + script, install.work, FMTBAKER};
    shell_args.insert(shell_args.end(), args.begin(), args.end());
    std::map<std::string, std::string> all_env = {
        {"PATH", install.bin + ":/usr/bin:/bin"}, {"TEXMFCNF", install.cnf}, {"FAKE_RECORD", install.record}};
    for (const auto& [name, value] : env) all_env[name] = value;
    return terminal_session("/bin/sh", shell_args, all_env);
}

// The engine waits on the terminal (it reads it to the end first); Ctrl-C
// there ends it before it wrote anything, and the build with it, by Ctrl-C:
// the old format stays, and there was no launcher. With -q the engine reads the null device and
// waits for a peer that never comes; Ctrl-C reaches it all the same.
TEST(OnTerminal, CtrlCEndsTheEngineAndTheBuild) {
    struct interrupt_case {
        names args;
        bool quiet;
    };
    const interrupt_case cases[] = {{{"mine", "b.tex"}, false}, {{"-q", "mine", "b.tex"}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quiet ? "quiet" : "reading the terminal");
        installation install;
        install.tree.write("pool/mine.fmt", "old format");
        install.tree.make_dir("meet");
        std::map<std::string, std::string> env = {{"FAKE_STARTED", install.tree.path("started")}};
        if (c.quiet) env["FAKE_RENDEZVOUS"] = install.tree.path("meet");
        terminal_session session = bake_on_terminal(install, "exec \"$fmtbaker\" \"$@\"", c.args, env);
        ASSERT_TRUE(wait_for_engine(session, install.tree.path("started"))) << session.err;
        session.type("\x03");
        EXPECT_EQ(session.wait_exit(), 128 + SIGINT);
        EXPECT_EQ(session.err, "");
        EXPECT_EQ(test_support::read_file(install.pool + "/mine.fmt"), "old format");
        EXPECT_FALSE(fs::exists(install.bin + "/mine"));
    }
}

// Ctrl-Z while the engine reads the terminal stops the build as a whole, so
// that the shell has its terminal back; continued in the foreground, the
// engine reads on and the build completes.
TEST(OnTerminal, CtrlZStopsTheBuildAndFgContinuesIt) {
    installation install;
    terminal_session session = bake_on_terminal(
        install, "set -m; \"$fmtbaker\" \"$@\"; echo \"stopped $?\"; read line; fg >/dev/null; echo \"ended $?\"",
        {"mine", "b.tex"}, {{"FAKE_STARTED", install.tree.path("started")}});
    ASSERT_TRUE(wait_for_engine(session, install.tree.path("started"))) << session.err;
    session.type("\x1a");
    ASSERT_TRUE(session.wait_for_screen("stopped 148\r\n")) << session.screen;
    ASSERT_TRUE(wait_for_engine_stop(session, install.tree.path("started"))) << engine_state(install.tree.path("started"));
    session.type("go\n");
    ASSERT_TRUE(session.wait_for_screen("go\r\n"));
    session.type("after\n\x04");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.err, "");
    EXPECT_EQ(session.screen, "^Zstopped 148\r\ngo\r\nafter\r\nended 0\r\n");
    EXPECT_EQ(test_support::read_file(install.pool + "/mine.fmt"), "format of \\input b\n\\dump\n");
    EXPECT_NE(install.recorded().find("\nstdin=after\n\n"), std::string::npos) << install.recorded();
}

// Started in the background, the engine stops when it reads the terminal,
// and the build with it; brought to the foreground, the engine gets the
// terminal and the build completes.
TEST(OnTerminal, ABuildStartedInTheBackgroundReadsTheTerminalOnceInTheForeground) {
    installation install;
    terminal_session session = bake_on_terminal(
        install, "set -m; \"$fmtbaker\" \"$@\" & read line; fg >/dev/null; echo \"ended $?\"", {"mine", "b.tex"},
        {{"FAKE_STARTED", install.tree.path("started")}});
    ASSERT_TRUE(wait_for_engine(session, install.tree.path("started"))) << session.err;
    session.type("go\n");
    ASSERT_TRUE(session.wait_for_screen("go\r\n"));
    session.type("input\n\x04");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.err, "");
    EXPECT_EQ(session.screen, "go\r\ninput\r\nended 0\r\n");
    EXPECT_EQ(test_support::read_file(install.pool + "/mine.fmt"), "format of \\input b\n\\dump\n");
    EXPECT_NE(install.recorded().find("\nstdin=input\n\n"), std::string::npos) << install.recorded();
}

// A name in a message cannot act on the terminal it is shown on.
TEST(OnTerminal, NamesInMessagesAreShownEscaped) {
    installation install;
    install.tree.write("work/x\x1b[2Jy", "a script of the user's");
    terminal_session session("/bin/sh", {"-c", "cd \"$0\" && exec \"$@\"", install.work, FMTBAKER, "-g", "x\x1b[2Jy"},
                             {{"PATH", install.bin}, {"TEXMFCNF", install.cnf}},
                             terminal_session::error_stream::terminal);
    EXPECT_EQ(session.wait_exit(), 1);
    EXPECT_EQ(session.screen, "x\\x1b[2Jy: exists and is not a launcher.\r\n");
    EXPECT_EQ(test_support::read_file(install.work + "/x\x1b[2Jy"), "a script of the user's");
}

}  // namespace
