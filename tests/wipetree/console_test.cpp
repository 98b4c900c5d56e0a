// The questions on a real terminal, answered one key at a time.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "tests/support/temp_tree.h"
#include "tests/support/terminal.h"
#include "tests/wipetree/wipe_support.h"

using test_support::temp_tree;
using test_support::terminal_session;
using namespace wipetree_test;

namespace {

// wipetree with `args`, started in `cwd` on a terminal of its own.
terminal_session wipetree_on_terminal(const std::string& cwd, const names& args) {
    names shell_args{"-c", "cd \"$0\" && exec \"$@\"", cwd, WIPETREE};
    shell_args.insert(shell_args.end(), args.begin(), args.end());
    return terminal_session("/bin/sh", shell_args);
}

// wipetree with `args` as a job of a shell with job control on a terminal of
// its own, so that it can be stopped; the shell says how it stopped, reads a
// line, then continues it in the foreground and says how it ended.
terminal_session wipetree_as_job(const std::string& cwd, const names& args) {
    names shell_args{"-mc", "cd \"$0\" || exit; \"$@\"; echo \"stopped $?\"; read line; fg >/dev/null; echo \"ended $?\"",
                     cwd, WIPETREE};
    shell_args.insert(shell_args.end(), args.begin(), args.end());
    return terminal_session("/bin/sh", shell_args);
}

struct question {
    std::string prompt;
    char key;
};

// Answers each question once it is on the screen and the key is awaited.
void answer(terminal_session& session, const std::vector<question>& questions) {
    std::string asked;
    for (const auto& q : questions) {
        ASSERT_TRUE(session.wait_for_err(asked + awaiting_key(q.prompt)))
            << "waiting for " << q.prompt << "\ngot " << session.err;
        ASSERT_TRUE(session.wait_for_key_read());
        session.type(std::string(1, q.key));
        asked += q.prompt;
    }
}

// foo holds the files a and b and the directories x and y, each with one
// file: the files are offered as the search finds them, then the directories
// the last found first, each with its whole tree, and foo goes last.
TEST(OnTerminal, QuestionsComeInTheOrderOfTheSearchFilesFirst) {
    temp_tree tree;
    tree.write("foo/a");
    tree.write("foo/b");
    tree.write("foo/x/in_x");
    tree.write("foo/y/in_y");
    std::vector<question> files;
    std::vector<question> directories;
    for (const auto& name : search_order(tree.path("foo"))) {
        if (name == "a" || name == "b") {
            files.push_back({remove_prompt("foo/" + name), 'y'});
        } else {
            // x is left as it is; y is emptied and removed.
            std::vector<question> tree_of = {{descend_prompt("foo/" + name), name == "x" ? 'n' : 'Y'}};
            if (name == "y") tree_of.push_back({remove_prompt("foo/y/in_y"), 'y'});
            directories.insert(directories.begin(), tree_of.begin(), tree_of.end());
        }
    }
    std::vector<question> questions{{descend_prompt("foo"), 'y'}};
    questions.insert(questions.end(), files.begin(), files.end());
    questions.insert(questions.end(), directories.begin(), directories.end());

    terminal_session session = wipetree_on_terminal(tree.root, {"foo"});
    answer(session, questions);
    EXPECT_EQ(session.wait_exit(), 0);
    std::string screen;
    for (const auto& q : questions) screen += q.key;
    EXPECT_EQ(session.screen, screen);
    std::string err;
    for (const auto& q : questions) err += q.prompt;
    EXPECT_EQ(session.err, err + "foo: Directory not empty\n");
    EXPECT_EQ(left_in(tree.root), (names{"foo/", "foo/x/", "foo/x/in_x"}));
}

// A directory that became a link to elsewhere while its question was asked
// is not entered; the link stays and so does what it leads to.
TEST(OnTerminal, ADirectoryReplacedByALinkBeforeTheDescentIsNotEntered) {
    temp_tree tree;
    tree.write("foo/x/in_x");
    tree.write("outside/precious", "kept");
    terminal_session session = wipetree_on_terminal(tree.root, {"foo"});
    answer(session, {{descend_prompt("foo"), 'y'}});
    ASSERT_TRUE(session.wait_for_err(descend_prompt("foo") + awaiting_key(descend_prompt("foo/x"))));
    ASSERT_TRUE(session.wait_for_key_read());
    std::filesystem::rename(tree.path("foo/x"), tree.path("moved"));
    std::filesystem::create_directory_symlink(tree.path("outside"), tree.path("foo/x"));
    session.type("y");
    EXPECT_EQ(session.wait_exit(), 1);  // foo/x was to go and could not be entered
    EXPECT_EQ(session.screen, "yy");
    EXPECT_EQ(session.err, descend_prompt("foo") + descend_prompt("foo/x") +
                               "foo/x: Not a directory\nfoo: Directory not empty\n");
    EXPECT_EQ(left_in(tree.root),
              (names{"foo/", "foo/x", "moved/", "moved/in_x", "outside/", "outside/precious"}));
    EXPECT_EQ(test_support::read_file(tree.path("outside/precious")), "kept");
}

// Deep down the program keeps no handle of the directories above and goes
// back up through "..". A tree moved elsewhere meanwhile must not lead it into
// the directory the tree was moved to: there it would remove the entry of the
// same name as the directory it came from. The directories above are found
// again from the top, by name, each checked to be the one it entered.
TEST(OnTerminal, ATreeMovedAwayWhileDeepInsideIsNotFollowedBackUp) {
    constexpr int levels = 70;
    constexpr int moved = 66;  // deep + "/d" * moved goes to outside/moved
    temp_tree tree;
    tree.make_dir("outside/d");
    std::string path = "deep";
    std::vector<std::string> paths;  // paths[k]: deep + "/d" * k
    for (int k = 0; k <= levels; ++k, path += "/d") paths.push_back(path);
    tree.make_dir(paths.back());

    terminal_session session = wipetree_on_terminal(tree.root, {"deep"});
    std::vector<question> before;
    for (int k = 0; k <= moved; ++k) before.push_back({descend_prompt(paths[k]), 'y'});
    answer(session, before);
    std::string asked;
    for (const auto& q : before) asked += q.prompt;
    ASSERT_TRUE(session.wait_for_err(asked + awaiting_key(descend_prompt(paths[moved + 1]))));
    ASSERT_TRUE(session.wait_for_key_read());
    std::filesystem::rename(tree.path(paths[moved]), tree.path("outside/moved"));
    session.type("y");
    std::vector<question> after;
    for (int k = moved + 2; k <= levels; ++k) after.push_back({descend_prompt(paths[k]), 'y'});
    asked += descend_prompt(paths[moved + 1]);
    for (const auto& q : after) {
        ASSERT_TRUE(session.wait_for_err(asked + awaiting_key(q.prompt)));
        ASSERT_TRUE(session.wait_for_key_read());
        session.type("y");
        asked += q.prompt;
    }
    EXPECT_EQ(session.wait_exit(), 1);

    // The moved directory is no longer where it was; the rest of the tree goes.
    EXPECT_EQ(session.err, asked + paths[moved] + ": No such file or directory\n");
    EXPECT_EQ(left_in(tree.root), (names{"outside/", "outside/d/", "outside/moved/"}));
}

// Whatever signal ends the program at a question, the terminal is left as
// the user had it.
TEST(OnTerminal, ASignalThatEndsTheProgramAtAQuestionRestoresTheTerminal) {
    const int signals[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGHUP, SIGPIPE, SIGXCPU, SIGVTALRM, SIGPROF, SIGRTMIN};
    for (int signal_number : signals) {
        SCOPED_TRACE(signal_number);
        temp_tree tree;
        tree.write("junk");
        terminal_session session = wipetree_on_terminal(tree.root, {"junk"});
        ASSERT_TRUE(session.wait_for_err(awaiting_key(remove_prompt("junk"))));
        ASSERT_TRUE(session.wait_for_key_read());
        kill(session.child, signal_number);
        EXPECT_EQ(session.wait_exit(), 128 + signal_number);
        EXPECT_TRUE(test_support::same_settings(session.initial, session.settings()));
        EXPECT_EQ(left_in(tree.root), (names{"junk"}));
    }
}

// Ctrl-Z at a question stops the program with the terminal as the user had
// it; continued in the foreground, it asks on without echo again.
TEST(OnTerminal, CtrlZAtAQuestionGivesTheTerminalBackUntilContinued) {
    temp_tree tree;
    tree.write("junk");
    tree.write("keep");
    terminal_session session = wipetree_as_job(tree.root, {"junk", "keep"});
    ASSERT_TRUE(session.wait_for_err(awaiting_key(remove_prompt("junk"))));
    ASSERT_TRUE(session.wait_for_key_read());
    session.type("\x1a");
    ASSERT_TRUE(session.wait_for_screen("stopped 148\r\n")) << session.screen;
    EXPECT_TRUE(test_support::same_settings(session.initial, session.settings()));
    session.type("go\n");
    ASSERT_TRUE(session.wait_for_key_read()) << "continued, the question takes the terminal again";
    session.type("y");
    ASSERT_TRUE(session.wait_for_err(remove_prompt("junk") + awaiting_key(remove_prompt("keep"))));
    ASSERT_TRUE(session.wait_for_key_read());
    session.type("n");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.screen, "stopped 148\r\ngo\r\nynended 0\r\n");
    EXPECT_EQ(session.err, remove_prompt("junk") + remove_prompt("keep"));
    EXPECT_TRUE(test_support::same_settings(session.initial, session.settings()));
    EXPECT_EQ(left_in(tree.root), (names{"keep"}));
}

// SIGSTOP cannot be caught, so the terminal stays as the question set it;
// the user's shell puts its own settings back before it continues the job
// (bash does on fg). Continued, the question takes the terminal again.
TEST(OnTerminal, AQuestionStoppedBySigstopTakesTheTerminalAgainWhenContinued) {
    temp_tree tree;
    tree.write("junk");
    terminal_session session = wipetree_on_terminal(tree.root, {"junk"});
    ASSERT_TRUE(session.wait_for_err(awaiting_key(remove_prompt("junk"))));
    ASSERT_TRUE(session.wait_for_key_read());
    kill(session.child, SIGSTOP);
    ASSERT_TRUE(session.wait_for_stop());
    ASSERT_EQ(tcsetattr(session.slave, TCSANOW, &session.initial), 0);
    kill(session.child, SIGCONT);
    ASSERT_TRUE(session.wait_for_key_read()) << "continued, the question reads keys without echo again";
    session.type("y");
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.screen, "y");
    EXPECT_TRUE(test_support::same_settings(session.initial, session.settings()));
    EXPECT_EQ(left_in(tree.root), names{});
}

// A directory whose name holds a carriage return and a control sequence
// cannot make its question look like another one: on the terminal the
// questions and the messages show such bytes, and bytes that are not UTF-8,
// as \xHH, while ordinary text stays as it is; to a pipe they go as they are.
TEST(OnTerminal, NamesCannotDisguiseQuestionsOrMessages) {
    const std::string name = "keep\r\x1b[Kold.log \xc3\xa9\xff";
    const std::string shown = "keep\\x0d\\x1b[Kold.log \xc3\xa9\\xff";
    auto questions_of = [](const std::string& inner) {
        return std::vector<question>{{descend_prompt("top"), 'y'},
                                     {descend_prompt("top/" + inner), 'y'},
                                     {remove_prompt("top/" + inner + "/file"), 'n'}};
    };
    auto reports_of = [](const std::string& inner, const std::string& line_end) {
        return "top/" + inner + ": Directory not empty" + line_end + "top: Directory not empty" + line_end;
    };
    temp_tree tree;
    tree.write("top/" + name + "/file");

    names shell_args{"-c", "cd \"$0\" && exec \"$@\"", tree.root, WIPETREE, "top"};
    terminal_session session("/bin/sh", shell_args, {}, terminal_session::error_stream::terminal);
    std::string screen;
    for (const auto& q : questions_of(shown)) {
        screen += awaiting_key(q.prompt);
        ASSERT_TRUE(session.wait_for_screen(screen)) << session.screen;
        ASSERT_TRUE(session.wait_for_key_read());
        session.type(std::string(1, q.key));
        screen += q.key + std::string("\r\n");
    }
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(session.screen, screen + reports_of(shown, "\r\n"));

    std::string asked;
    for (const auto& q : questions_of(name)) asked += q.prompt;
    EXPECT_EQ(outcome_of(wipetree_in(tree.root, {"top"}, "yyn")), (outcome{"yyn", asked + reports_of(name, "\n"), 0}));
}

// Answers from a pipe, the questions on the terminal: each question, with
// its answer, stands on a line of its own, as when the keys are typed.
TEST(OnTerminal, QuestionsAnsweredFromAPipeStandOnLinesOfTheirOwn) {
    temp_tree tree;
    tree.write("t/a");
    tree.write("t/sub/b");
    names shell_args{"-c", "cd \"$0\" && printf yyyy | exec \"$1\" t", tree.root, WIPETREE};
    terminal_session session("/bin/sh", shell_args, {}, terminal_session::error_stream::terminal);
    EXPECT_EQ(session.wait_exit(), 0);
    std::string screen;
    for (const auto& asked : {descend_prompt("t"), remove_prompt("t/a"), descend_prompt("t/sub"), remove_prompt("t/sub/b")}) {
        screen += awaiting_key(asked) + "y\r\n";
    }
    EXPECT_EQ(session.screen, screen);
    EXPECT_EQ(left_in(tree.root), names{});
}

}  // namespace
