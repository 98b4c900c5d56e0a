// Spawn-and-wait: exit status, missing programs, signals, lookup, streams.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/process.h"
#include "tests/support/temp_tree.h"

using test_support::run;
using test_support::run_request;

namespace {

// Runs SPAWNER as a process in the middle and checks what it prints about its own child. Each test
// builds a request here, changes directory, environment or input where needed, and compares the
// whole output. The closing "after" line shows that the middle process went on once the child had
// ended.
run_request spawner(std::vector<std::string> args) {
    run_request request;
    request.program = SPAWNER;
    request.args = std::move(args);
    return request;
}

TEST(Spawn, ReportsStatusMissingProgramAndSignals) {
    struct spawn_case {
        std::vector<std::string> args;
        const char* out;
    };
    // A child ended by a signal counts as 128 plus its number: 143 for SIGTERM (15), 130 for
    // SIGINT (2). A program that cannot be found gives -1.
    const spawn_case cases[] = {
        {{"/bin/sh", "-c", "exit 7"}, "status 7\nafter\n"},
        {{"/bin/sh", "-c", "exit 0"}, "status 0\nafter\n"},
        {{"/nonexistent/program"}, "status -1\nafter\n"},
        {{"-p", "no-such-program-here"}, "status -1\nafter\n"},
        {{"/bin/sh", "-c", "kill -TERM $$"}, "status 143\nafter\n"},
        // The parent ignores Ctrl-C and carries on; the child still dies of it.
        {{"-i", "/bin/sh", "-c", "kill -INT $$; exit 3"}, "status 130\nafter\n"},
    };
    for (const auto& c : cases) {
        auto result = run(spawner(c.args));
        EXPECT_EQ(result.status, 0) << c.args.back();
        EXPECT_EQ(result.out, c.out) << c.args.back();
    }
}

TEST(Spawn, LooksInCurrentDirectoryBeforePath) {
    test_support::temp_tree tree;
    tree.write("here/tool", "#!/bin/sh\necho here\n");
    tree.write("bin/tool", "#!/bin/sh\necho on-path\n");
    tree.write("bin/other", "#!/bin/sh\necho other\n");
    chmod(tree.path("here/tool").c_str(), 0755);
    chmod(tree.path("bin/tool").c_str(), 0755);
    chmod(tree.path("bin/other").c_str(), 0755);

    auto request = spawner({"-p", "tool"});
    request.cwd = tree.path("here");
    request.set_env["PATH"] = "::" + tree.path("bin") + ":/usr/bin:/bin";
    EXPECT_EQ(run(request).out, "here\nstatus 0\nafter\n");

    // Directory and PATH stay as set above. "other" exists only in bin, so this run has to get
    // past the current directory and the empty PATH entries.
    request.args = {"-p", "other"};
    EXPECT_EQ(run(request).out, "other\nstatus 0\nafter\n");
}

TEST(Spawn, NullDeviceAsStandardInput) {
    auto request = spawner({"-n", "/bin/sh", "-c", "cat; echo done"});
    // The text is waiting in both runs. With -n, cat meets the end of input at once and prints
    // none of it.
    request.input = "typed text\n";
    EXPECT_EQ(run(request).out, "done\nstatus 0\nafter\n");
    request.args = {"/bin/sh", "-c", "cat; echo done"};
    EXPECT_EQ(run(request).out, "typed text\ndone\nstatus 0\nafter\n");
}

}  // namespace
