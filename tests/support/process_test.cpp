// The run helper itself: a run that never reaches the program, or is stopped,
// has a status no program can give, and an unprivileged run has that user's
// rights alone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <unistd.h>

#include "tests/support/process.h"

using test_support::outcome;
using test_support::run_request;

namespace {

// The shell cases return 126 and 127, the values a shell also gives for a command it cannot run or
// find, and must come back unchanged. A run that never started has to give 1001 or 1003 instead.
// In the last case `$$` is the shell's own process id, so it kills itself and shows as 128 + 9 =
// 137.
TEST(Run, StatusesOfItsOwnAreApartFromThePrograms) {
    struct status_case {
        const char* what;
        std::string program;
        std::vector<std::string> args;
        std::string cwd;
        int status;
    };
    const status_case cases[] = {
        {"a directory that cannot be entered", "/bin/true", {}, "/nonexistent", test_support::status_cannot_enter_cwd},
        {"a program that cannot be executed", "/nonexistent", {}, "", test_support::status_cannot_execute},
        {"a directory, as the program", "/", {}, "", test_support::status_cannot_execute},
        {"a program's own 126", "/bin/sh", {"-c", "exit 126"}, "", 126},
        {"a program's own 127", "/bin/sh", {"-c", "exit 127"}, "", 127},
        {"a program killed", "/bin/sh", {"-c", "kill -9 $$"}, "", 128 + 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        run_request request;
        request.program = c.program;
        request.args = c.args;
        request.cwd = c.cwd;
        // Comparing whole outcomes also requires both output streams to be empty, even when the
        // program could not be started.
        EXPECT_EQ(outcome_of(test_support::run(request)), (outcome{"", "", c.status}));
    }
}

TEST(Run, AProgramThatTakesTooLongIsStopped) {
    struct slow_case {
        const char* what;
        std::string script;
        std::string out;
    };
    // `exec` puts sleep in the shell's place, so the process to be stopped is the one started. In
    // the second case both outputs close at once, and the limit must still hold when there is
    // nothing left to read.
    const slow_case cases[] = {
        {"still writing", "echo started; exec sleep 60", "started\n"},
        {"its output closed", "echo started; exec sleep 60 >&- 2>&-", "started\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        run_request request;
        request.program = "/bin/sh";
        request.args = {"-c", c.script};
        request.timeout = std::chrono::seconds(1);
        EXPECT_EQ(outcome_of(test_support::run(request)), (outcome{c.out, "", test_support::status_timed_out}));
    }
}

TEST(Run, AnUnprivilegedRunHasThatUsersRightsAlone) {
    // Only root can switch to another user, so elsewhere there is nothing to check.
    if (geteuid() != 0) GTEST_SKIP() << "not root: every run is the tests' own user's";
    run_request request;
    request.program = "/bin/sh";
    request.args = {"-c", "id -u; id -g; id -G"};
    request.unprivileged = true;
    const std::string id = std::to_string(test_support::unprivileged_id) + "\n";
    // A supplementary group left over from root would add a number to the third line.
    EXPECT_EQ(outcome_of(test_support::run(request)), (outcome{id + id + id, "", 0}));
}

}  // namespace
