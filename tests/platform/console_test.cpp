// The yes/no question on a real terminal and on a pipe.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/support/process.h"
#include "tests/support/terminal.h"

using namespace std::chrono_literals;
using test_support::terminal_session;

namespace {

struct terminal_case {
    const char* form;
    const char* keys;
    int status;
    const char* screen;
    const char* err;
};

TEST(AskOnTerminal, AcceptsOnlyYesOrNoAndEchoesItAlone) {
    const terminal_case cases[] = {
        {"bell", "qY", 10, "Y", "continue ? (y/n) \a"},
        {"silent", "qY", 10, "Y", "continue ? (y/n) "},
        {"bell", "n", 20, "n", "continue ? (y/n) "},
        {"silent", "xzy", 10, "y", "continue ? (y/n) "},
        {"bell", "abN", 20, "N", "continue ? (y/n) \a\a"},
    };
    for (const auto& c : cases) {
        terminal_session session(ASK, {c.form});
        const struct termios& before = session.initial;
        ASSERT_TRUE(session.wait_for_err("(y/n) ")) << c.form << " " << c.keys;
        ASSERT_TRUE(session.wait_for_key_read());
        session.type(c.keys);
        EXPECT_EQ(session.wait_exit(), c.status) << c.keys;
        EXPECT_EQ(session.screen, c.screen) << c.form << " " << c.keys;
        EXPECT_EQ(session.err, c.err) << c.form << " " << c.keys;
        EXPECT_TRUE(test_support::same_settings(before, session.settings())) << c.keys;
    }
}

TEST(AskOnTerminal, NoLineEndIsNeededAndCtrlCStillEndsIt) {
    terminal_session session(ASK, {"bell"});
    const struct termios& before = session.initial;
    ASSERT_TRUE(session.wait_for_err("(y/n) "));
    ASSERT_TRUE(session.wait_for_key_read());
    session.type("q");
    // The bell: the key was taken without a line end. While the next one is
    // awaited the terminal neither echoes nor edits lines again.
    ASSERT_TRUE(session.wait_for_err("(y/n) \a"));
    EXPECT_TRUE(session.wait_for_key_read());
    EXPECT_TRUE(session.still_running(200ms));
    session.type("\x03");
    EXPECT_EQ(session.wait_exit(), 128 + SIGINT);
    EXPECT_EQ(session.screen, "");
    EXPECT_EQ(session.err, "continue ? (y/n) \a");
    EXPECT_TRUE(test_support::same_settings(before, session.settings()));
}

// A handler the program holds stays in charge during the question: the
// terminate signal is noted, the question goes on without echo, and the
// program ends as the held signal would once it is answered.
TEST(AskOnTerminal, ASignalTheProgramHoldsDoesNotEndTheQuestion) {
    for (int signal_number : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        terminal_session session(ASK, {"silent", "hold"});
        ASSERT_TRUE(session.wait_for_err("(y/n) "));
        ASSERT_TRUE(session.wait_for_key_read());
        kill(session.child, signal_number);
        EXPECT_TRUE(session.still_running(200ms));
        EXPECT_TRUE(session.wait_for_key_read());
        session.type("y");
        EXPECT_EQ(session.wait_exit(), 128 + signal_number);
        EXPECT_EQ(session.screen, "y");
        EXPECT_EQ(session.err, "continue ? (y/n) ");
        EXPECT_TRUE(test_support::same_settings(session.initial, session.settings()));
    }
}

TEST(AskOnPipe, ReadsBytesAndEndOfInputIsNo) {
    struct pipe_case {
        const char* form;
        const char* input;
        int status;
        const char* out;
        const char* err;
    };
    const pipe_case cases[] = {
        {"bell", "qY", 10, "Y", "continue ? (y/n) \a"},
        {"silent", "qY", 10, "Y", "continue ? (y/n) "},
        {"silent", "n\n", 20, "n", "continue ? (y/n) "},
        {"bell", "", 20, "", "continue ? (y/n) "},
        {"bell", "xx", 20, "", "continue ? (y/n) \a\a"},
    };
    for (const auto& c : cases) {
        test_support::run_request request;
        request.program = ASK;
        request.args = {c.form};
        request.input = c.input;
        auto result = test_support::run(request);
        EXPECT_EQ(result.status, c.status) << c.input;
        EXPECT_EQ(result.out, c.out) << c.input;
        EXPECT_EQ(result.err, c.err) << c.input;
    }
}

}  // namespace
