// A build typed at an interactive shell on a real terminal, with the real
// tex: every sequence of job control a user types behaves as it does with
// the engine typed directly, and a build that a signal ends keeps the old
// format and launcher and leaves nothing behind.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <algorithm>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "tests/fmtbaker/bake_support.h"
#include "tests/support/process.h"
#include "tests/support/terminal.h"

using namespace bake_test;
using test_support::terminal_session;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The state letter of each process of the terminal's session but the shell,
// by name ("R", "S", "T", ...; several of one name joined).
std::map<std::string, std::string> job_states(pid_t session) {
    std::map<std::string, std::string> states;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos || std::stoi(pid) == session) continue;
        // The process may be gone meanwhile: then there is nothing to read.
        test_support::process_stat stat = test_support::stat_of_process(std::stol(pid));
        if (stat.fields.empty()) continue;
        std::istringstream rest(stat.fields);
        std::string state;
        long parent = 0, group = 0, sid = 0;
        rest >> state >> parent >> group >> sid;
        if (sid != session) continue;
        std::string& known = states[stat.name];
        known += state;
    }
    return states;
}

// The terminal's foreground process group, as the shell's process sees it;
// -1 when it cannot be read.
long foreground_group(pid_t shell) {
    test_support::process_stat stat = test_support::stat_of_process(shell);
    if (stat.fields.empty()) return -1;
    std::istringstream rest(stat.fields);
    std::string state;
    long parent = 0, group = 0, sid = 0, terminal = 0, foreground = -1;
    rest >> state >> parent >> group >> sid >> terminal >> foreground;
    return foreground;
}

// A key the terminal turns into a signal reaches the foreground group alone.
// bash shows a job's command line before it hands that job the terminal, so
// such a key typed once the line shows could still reach the shell, which
// ignores it: wait until the terminal is the job's.
void wait_for_a_job_in_the_foreground(terminal_session& session) {
    for (int tries = 0; tries < 250; ++tries) {
        long foreground = foreground_group(session.child);
        if (foreground > 0 && foreground != session.child) return;
        session.still_running(20ms);
    }
}

bool is_signal_key(const std::string& keys) { return keys == "\x03" || keys == "\x1a" || keys == "\x1c"; }

// Waits until the job's processes are in `wanted` (or the time is up);
// what they were in last.
std::map<std::string, std::string> wait_for_states(terminal_session& session,
                                                   const std::map<std::string, std::string>& wanted) {
    std::map<std::string, std::string> now;
    for (int tries = 0; tries < 250; ++tries) {
        now = job_states(session.child);
        if (now == wanted) break;
        session.still_running(20ms);
    }
    return now;
}

// Ends every process left in the terminal's session, the shell last, so
// that a failing case leaves nothing running.
struct session_ender {
    pid_t session;
    ~session_ender() {
        for (int round = 0; round < 3; ++round) {
            for (const auto& entry : fs::directory_iterator("/proc")) {
                std::string pid = entry.path().filename().string();
                if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
                pid_t number = std::stoi(pid);
                if (number != session && getsid(number) == session) kill(number, SIGKILL);
            }
            std::this_thread::sleep_for(20ms);
        }
    }
};

const std::map<std::string, std::string> build_stopped = {{"fmtbaker", "T"}, {"tex", "T"}};
const std::map<std::string, std::string> nothing_left = {};

struct JobControl : ::testing::Test {
    installation install;
    std::string launcher;

    void SetUp() override {
        use_real_engines(install, TEX, MF);
        install.tree.write("work/mine.tex", "\\catcode`\\{=1 \\catcode`\\}=2 \\def\\mine{mine}\n");
        // Runs until a signal ends it.
        install.tree.write("work/spin.tex", "\\catcode`\\{=1 \\catcode`\\}=2 \\def\\spin{\\advance\\count1 by 1 \\spin}\\spin\n");
        // Runs for some seconds, then ends.
        install.tree.write("work/slow.tex",
                           "\\catcode`\\{=1 \\catcode`\\}=2 \\def\\step{\\advance\\count1 by1 "
                           "\\ifnum\\count1<40000000 \\expandafter\\step\\fi}\\step\n");
        ASSERT_EQ(install.bake({"-q", "mine", "mine.tex"}).status, 0);
        launcher = launcher_bytes(install.bin + "/mine");
        install.tree.write("pool/mine.fmt", "old format");
    }

    // bash -i in work/, on a terminal of its own, with standard error there too.
    terminal_session shell() const {
        return terminal_session("/bin/sh", {"-c", "cd \"$0\" && exec /bin/bash --norc --noprofile -i", install.work},
                                {{"PATH", install.bin + ":" + fs::path(FMTBAKER).parent_path().string() + ":/usr/bin:/bin"},
                                 {"TEXMFCNF", install.cnf},
                                 {"PS1", "$ "},
                                 {"TERM", "dumb"},
                                 {"HOME", install.work},
                                 {"HISTFILE", install.tree.path("history")}},
                                terminal_session::error_stream::terminal);
    }

    // Nothing of the build is left: the pool and bin directories hold what
    // they held, and the old format and launcher are as they were.
    void expect_old_files_kept() const {
        EXPECT_EQ(pool_entries(), (names{"mf.pool", "mine.fmt", "mine.log", "tex.pool"}));
        EXPECT_EQ(bin_entries(), (names{"inimf", "initex", "mine", "virmf", "virtex"}));
        EXPECT_EQ(test_support::read_file(install.pool + "/mine.fmt"), "old format");
        // An engine killed before it wrote its log leaves it empty; the log there stays.
        EXPECT_NE(test_support::read_file(install.pool + "/mine.log"), "");
        EXPECT_EQ(launcher_bytes(install.bin + "/mine"), launcher);
    }

    void expect_new_format() const {
        EXPECT_EQ(pool_entries(), (names{"mf.pool", "mine.fmt", "mine.log", "tex.pool"}));
        EXPECT_EQ(bin_entries(), (names{"inimf", "initex", "mine", "virmf", "virtex"}));
        EXPECT_NE(test_support::read_file(install.pool + "/mine.fmt"), "old format");
        EXPECT_EQ(image_name_of(install.bin + "/mine"), padded("virtex", 8));
    }

    names entries(const std::string& directory) const {
        names found;
        for (const auto& entry : fs::directory_iterator(directory)) found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
    names pool_entries() const { return entries(install.pool); }
    names bin_entries() const { return entries(install.bin); }
};

// What the user types, and what the terminal then shows.
struct step {
    std::string keys;
    std::string shown;                                  // waited for on the screen after the keys
    std::map<std::string, std::string> states = {{"-", ""}};  // the job's processes then, unless "-"
};

struct sequence {
    const char* what;
    std::vector<step> steps;
    bool built;  // a new format, else the old files kept
};

TEST_F(JobControl, EverySequenceFinishesOrEndsTheWholeBuild) {
    // TeX names the file it reads with its directory.
    const std::string spinning = install.work + "/spin.tex";
    const std::string status = "echo \"status $?\"\r";
    const sequence sequences[] = {
        // The engine writes to the terminal with tostop set: fmtbaker's job
        // is the foreground one, so the engine may.
        {"tostop, -q", {{"stty tostop; fmtbaker -q mine mine.tex; echo \"status $?\"\r", "status 0\r\n"}}, true},
        {"tostop, input not a terminal",
         {{"stty tostop; fmtbaker mine mine.tex </dev/null; echo \"status $?\"\r", "status 0\r\n"}}, true},
        // Started in the background, the job stops at the engine's first write, all of it.
        {"tostop, started with & then fg",
         {{"stty tostop; fmtbaker -q mine mine.tex &\r", "", build_stopped},
          {"fg; echo \"status $?\"\r", "status 0\r\n"}},
         true},
        // Ctrl-\ ends the build with the quit signal.
        {"Ctrl-\\ without -q",
         {{"fmtbaker mine spin.tex; echo \"status $?\"\r", spinning}, {"\x1c", "status 131\r\n", nothing_left}},
         false},
        // Ctrl-Z stops every process of the build; the terminate signal ends them all.
        {"started with &, fg, Ctrl-Z",
         {{"fmtbaker mine spin.tex &\r", spinning},
          {"fg\r", "fmtbaker mine spin.tex\r\n"},
          {"\x1a", "Stopped", build_stopped},
          {"kill -TERM %1; fg; echo \"status $?\"\r", "status 143\r\n", nothing_left}},
         false},
        {"Ctrl-Z, bg, fg, Ctrl-Z",
         {{"fmtbaker mine spin.tex\r", spinning},
          {"\x1a", "Stopped", build_stopped},
          {"bg\r", "&\r\n"},
          {"fg\r", "fmtbaker mine spin.tex\r\n"},
          {"\x1a", "Stopped", build_stopped},
          {"kill -TERM %1; fg; echo \"status $?\"\r", "status 143\r\n", nothing_left}},
         false},
        // One Ctrl-Z stops the whole pipeline.
        {"a pipeline",
         {{"fmtbaker mine spin.tex | cat\r", spinning},
          {"\x1a", "Stopped", {{"fmtbaker", "T"}, {"tex", "T"}, {"cat", "T"}}},
          {"kill -TERM %1; fg; echo \"status ${PIPESTATUS[0]}\"\r", "status 143\r\n", nothing_left}},
         false},
        // TeX takes Ctrl-C as an interruption; as it then fails, the build
        // ends by Ctrl-C.
        // (The shell drops the rest of a command line that Ctrl-C ended.)
        {"Ctrl-C, -q",
         {{"fmtbaker -q mine spin.tex\r", spinning},
          {"\x03", "The log is in " + install.pool + "/mine.log.\r\n", nothing_left},
          {status, "status 130\r\n"}},
         false},
        {"Ctrl-C, then x at TeX's question",
         {{"fmtbaker mine spin.tex\r", spinning},
          {"\x03", "? "},
          {"x\r", "The log is in " + install.pool + "/mine.log.\r\n", nothing_left},
          {status, "status 130\r\n"}},
         false},
        // Told to go on, TeX dumps the format, but fails for the error it
        // reported: the format it wrote is not filed.
        {"Ctrl-C, then Enter at TeX's question",
         {{"fmtbaker mine slow.tex\r", install.work + "/slow.tex"},
          {"\x03", "? "},
          {"\r", "Beginning to dump"},
          {"", "The log is in " + install.pool + "/mine.log.\r\n", nothing_left},
          {status, "status 130\r\n"}},
         false},
        // Without a controlling terminal the engine reads standard input as a file.
        {"no controlling terminal", {{"setsid -w fmtbaker mine mine.tex; echo \"status $?\"\r", "status 0\r\n"}},
         true},
    };
    for (const auto& s : sequences) {
        SCOPED_TRACE(s.what);
        install.tree.write("pool/mine.fmt", "old format");
        test_support::write_file(install.bin + "/mine", launcher);
        terminal_session session = shell();
        session_ender ender{session.child};
        ASSERT_TRUE(session.wait_for_screen("$ ")) << session.screen;
        for (const step& typed : s.steps) {
            std::size_t from = session.screen.size();
            if (is_signal_key(typed.keys)) wait_for_a_job_in_the_foreground(session);
            session.type(typed.keys);
            EXPECT_TRUE(session.wait_for_screen(typed.shown, 20s, from)) << session.screen;
            if (typed.states.count("-") == 0) {
                EXPECT_EQ(wait_for_states(session, typed.states), typed.states);
            }
        }
        session.type("exit\r");
        EXPECT_EQ(session.wait_exit(), 0) << session.screen;
        if (s.built) {
            expect_new_format();
        } else {
            expect_old_files_kept();
        }
    }
}

// The terminal closes: the build ends and leaves nothing behind, running or
// stopped, and also when its ini engine is a wrapper that does not exec.
TEST_F(JobControl, AClosedTerminalEndsTheWholeBuild) {
    struct closing_case {
        const char* what;
        std::string keys;  // typed once the engine runs
        bool wrapper;
    };
    const closing_case cases[] = {
        {"running", "", false},
        {"stopped", "\x1a", false},
        {"running behind a wrapper", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        install.tree.write("pool/mine.fmt", "old format");
        install.tree.write("bin/initex", std::string("#!/bin/sh\n") + (c.wrapper ? "" : "exec ") + TEX + " -ini \"$@\"\n");
        terminal_session session = shell();
        session_ender ender{session.child};
        ASSERT_TRUE(session.wait_for_screen("$ ")) << session.screen;
        session.type("fmtbaker mine spin.tex\r");
        ASSERT_TRUE(session.wait_for_screen(install.work + "/spin.tex", 20s)) << session.screen;
        if (!c.keys.empty()) {
            session.type(c.keys);
            ASSERT_TRUE(session.wait_for_screen("Stopped")) << session.screen;
            // The shell sees fmtbaker stop; the engine stops on its own time.
            ASSERT_EQ(wait_for_states(session, build_stopped), build_stopped);
        }
        pid_t sid = session.child;
        close(session.master);
        session.master = -1;
        EXPECT_EQ(session.wait_exit(), 128 + SIGHUP);
        std::map<std::string, std::string> left;
        for (int tries = 0; tries < 250 && !(left = job_states(sid)).empty(); ++tries) std::this_thread::sleep_for(20ms);
        EXPECT_EQ(left, nothing_left);
        expect_old_files_kept();
    }
}

}  // namespace
