// fontsmith as a user who may write only some of the trees TEXMF names: the
// trees chosen, the trees refused, and what is made readable for the others.
// Root may write anywhere, so the runs drop to nobody.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "tests/fontsmith/smith_support.h"

using namespace smith_test;
namespace fs = std::filesystem;

namespace {

const names cmr10_at_300 = {"cmr10", "300", "300", "1", "ljfour"};

struct AsNobody : ::testing::Test {
    installation install{"", false};
    std::string program = FONTSMITH;

    void SetUp() override {
        // Copies inside the tree, where that user may run them whatever the
        // build directory allows.
        for (const char* name : {"mf", "gftopk"}) {
            fs::remove(install.bin + "/" + name);
            fs::copy_file(FAKE_FONT_PROGRAM, install.bin + "/" + name);
        }
        program = install.bin + "/fontsmith";
        fs::copy_file(FONTSMITH, program);
        ASSERT_EQ(chmod(install.tree.root.c_str(), 0755), 0);
        ASSERT_EQ(chmod(install.start.c_str(), 0777), 0);
        install.tree.write("record");
        ASSERT_EQ(chmod(install.record.c_str(), 0666), 0);
    }

    // A directory of the tree that nobody may write (or may, with `mode`).
    std::string directory(const std::string& relative, mode_t mode = 0755) const {
        install.tree.make_dir(relative);
        EXPECT_EQ(chmod(install.tree.path(relative).c_str(), mode), 0);
        return install.tree.path(relative);
    }

    test_support::run_result run(const std::string& texmf, const std::map<std::string, std::string>& env = {},
                                 const std::string& umask = "022") const {
        test_support::run_request request;
        request.program = "/bin/sh";
        request.args = {"-c", "umask " + umask + "; exec \"$@\"", "sh", program};
        request.unprivileged = true;
        request.args.insert(request.args.end(), cmr10_at_300.begin(), cmr10_at_300.end());
        request.clear_env = true;
        request.set_env = {{"PATH", install.bin}, {"TEXMFCNF", install.cnf}, {"FAKE_RECORD", install.record},
                           {"HOME", install.tree.path("home")}};
        if (!texmf.empty()) request.set_env["TEXMF"] = texmf;
        for (const auto& [name, value] : env) request.set_env[name] = value;
        request.cwd = install.start;
        return test_support::run(request);
    }
};

TEST_F(AsNobody, WithTexmfDefinedNowhereNothingIsMade) {
    auto result = run("");
    EXPECT_EQ(outcome_of(result), (outcome{"", "TEXMF is not set.\n", 1}));
    EXPECT_EQ(install.listing("start"), names{});
    EXPECT_EQ(install.recorded(), "");
}

// The fonts go into the first tree of the list this user can write, one not
// there yet made below a directory the user can write; no directory is ever
// named after the list's syntax.
TEST_F(AsNobody, TheFontsGoIntoTheFirstTreeThatCanBeWritten) {
    directory("system");
    directory("home", 0777);
    directory("shared", 0777);
    // Searched through its ls-R alone where TEXMF marks it "!!".
    install.tree.write("shared/ls-R", "% ls-R -- filename database for kpathsea; do not change this line.\n");
    ASSERT_EQ(chmod(install.tree.path("shared/ls-R").c_str(), 0666), 0);
    struct tree_case {
        const char* what;
        std::string texmf;
        std::string tree;  // where the fonts go
    };
    const std::string root = install.tree.root;
    const tree_case cases[] = {
        {"a brace list", "{" + root + "/system," + root + "/shared}", root + "/shared"},
        {"a ':' list with marks", "!!" + root + "/system:!!" + root + "/shared", root + "/shared"},
        {"a ';' list", root + "/system;" + root + "/shared", root + "/shared"},
        {"variables and ~, a tree not made yet", "{$SYSTEM,~/texmf-var,$SHARED}", root + "/home/texmf-var"},
        {"a relative tree", "{../system,../shared}", root + "/start/../shared"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root + "/shared/fonts");
        fs::remove_all(root + "/home/texmf-var");
        auto result = run(c.texmf, {{"SYSTEM", root + "/system"}, {"SHARED", root + "/shared"}});
        EXPECT_EQ(outcome_of(result), (outcome{c.tree + "/fonts/pk/ljfour/cmr10.300pk\n", "", 0}));
        EXPECT_TRUE(fs::exists(c.tree + "/fonts/tfm/cmr10.tfm"));
        EXPECT_EQ(install.listing("system"), names{});
        EXPECT_EQ(install.listing("start"), names{}) << "nothing in the document's directory";
    }
}

// When no tree can be written, the programs do not run at all: not in the
// work directory (where whoever owns it could have put a program of their
// name), not in the start directory.
TEST_F(AsNobody, WhenNoTreeCanBeWrittenNothingRuns) {
    std::string system = directory("system");
    std::string locked = directory("locked");
    install.tree.make_dir("locked/fonts/tmp");
    install.tree.write("locked/fonts/tmp/mf", "#!/bin/sh\ntouch " + install.start + "/planted-mf-ran\n");
    ASSERT_EQ(chmod((locked + "/fonts/tmp/mf").c_str(), 0755), 0);
    ASSERT_EQ(chmod((locked + "/fonts/tmp").c_str(), 0555), 0);
    // Its fonts could be filed; its work directory is what cannot be written.
    ASSERT_EQ(chmod((locked + "/fonts").c_str(), 0777), 0);
    std::string file = install.tree.path("file");
    install.tree.write("file/fonts", "a file");
    ASSERT_EQ(chmod(file.c_str(), 0777), 0);
    auto result = run(system + ":" + locked + ":" + file);
    EXPECT_EQ(outcome_of(result),
              (outcome{"", "No tree in TEXMF can be written: " + system + " (" + system + ": Permission denied), " +
                               locked + " (" + locked + "/fonts/tmp: Permission denied), " + file + " (" + file +
                               "/fonts: Not a directory)\n",
                       1}));
    EXPECT_EQ(install.recorded(), "");
    EXPECT_EQ(install.listing("start"), names{});
    EXPECT_EQ(install.listing("system"), names{});
}

// Under umask 077 the others still read what is made, as far as the
// directory it is made in lets them; under umask 000 or 002 nobody but its
// owner may write a filed font, which every user's documents load.
TEST_F(AsNobody, WhatIsMadeIsReadableByAllWhoMayReadItsDirectoryAndWritableByItsOwnerAlone) {
    std::string shared = directory("shared", 0777);
    // Owned by the user, shut to all but its group.
    std::string group_only = directory("group", 0750);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(group_only.c_str(), 65534, 65534), 0);
    }
    for (const auto& [tree, umask, directories, files] :
         {std::tuple{shared, "077", 0755u, 0644u}, std::tuple{group_only, "077", 0750u, 0640u},
          std::tuple{shared, "000", 0755u, 0644u}, std::tuple{shared, "002", 0755u, 0644u}}) {
        SCOPED_TRACE(tree + " under umask " + umask);
        fs::remove_all(tree + "/fonts");
        auto result = run(tree, {}, umask);
        ASSERT_EQ(result.status, 0) << result.err;
        for (const char* made : {"fonts", "fonts/pk", "fonts/pk/ljfour", "fonts/tfm", "fonts/tmp"}) {
            struct stat st {};
            ASSERT_EQ(stat((tree + "/" + made).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, directories) << made;
        }
        for (const char* made : {"fonts/pk/ljfour/cmr10.300pk", "fonts/tfm/cmr10.tfm"}) {
            struct stat st {};
            ASSERT_EQ(stat((tree + "/" + made).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, files) << made;
        }
    }
}

// A umask that takes the owner's own bits away leaves fontsmith the
// directories it works in all the same; otherwise one such run would leave
// a fonts directory its owner cannot enter, and every later run would fail.
TEST_F(AsNobody, TheDirectoriesMadeStayUsableByTheirOwnerWhateverTheUmask) {
    std::string shared = directory("shared", 0777);
    for (const char* umask : {"177", "277", "022"}) {
        SCOPED_TRACE(umask);
        auto result = run(shared, {}, umask);
        EXPECT_EQ(outcome_of(result), (outcome{shared + "/fonts/pk/ljfour/cmr10.300pk\n", "", 0}));
        for (const char* made : {"fonts", "fonts/pk", "fonts/pk/ljfour", "fonts/tfm", "fonts/tmp"}) {
            struct stat st {};
            ASSERT_EQ(stat((shared + "/" + made).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0755u) << made;
        }
        EXPECT_EQ(install.listing("shared/fonts/tmp"), names{});
        fs::remove_all(shared + "/fonts");
    }
}

// The shared work directory belongs to the user whose run made it first, as
// in every tree where anyone may make fonts. That user moves root's run
// directory away while the converter runs and puts a link to another
// user's font directory at its name: root's run goes on in its own
// directory, files the font it made and leaves the link's target alone.
TEST(AnotherUser, ALinkPutAtTheRunDirectorysNameLeadsTheRunNowhere) {
    installation install;
    const std::string work = install.texmf + "/fonts/tmp";
    install.tree.make_dir("texmf/fonts/tmp");
    ASSERT_EQ(chmod(install.tree.root.c_str(), 0755), 0);
    ASSERT_EQ(chmod(work.c_str(), 01777), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(lchown(work.c_str(), test_support::unprivileged_id, test_support::unprivileged_id), 0);
    }
    install.tree.write("alice/fonts/cmr10.300pk", "alice's own font");
    install.tree.write("alice/fonts/notes", "alice's notes");
    install.tree.make_dir("meet");
    const std::string meet = install.tree.path("meet");
    // METAFONT goes on at once, the converter waits there for the swap.
    test_support::write_file(meet + "/mf.test", "here\n");
    auto running = std::async(std::launch::async, [&] {
        return install.smith(cmr10_at_300, {{"FAKE_RENDEZVOUS", meet}, {"FAKE_PEERS", "2"}});
    });
    bool converting = false;
    for (int tries = 0; tries < 1000 && !converting; ++tries) {
        for (const auto& entry : fs::directory_iterator(meet)) {
            converting = converting || entry.path().filename().string().rfind("gftopk.", 0) == 0;
        }
        if (!converting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(converting) << install.recorded();
    test_support::run_request swap;
    swap.program = "/bin/sh";
    swap.args = {"-c", "for run in fontsmith-*; do mv \"$run\" moved && ln -s \"$1\" \"$run\" || exit 1; done", "sh",
                 install.tree.path("alice/fonts")};
    swap.unprivileged = true;
    swap.cwd = work;
    auto swapped = test_support::run(swap);
    test_support::write_file(meet + "/gftopk.swapped", "here\n");
    EXPECT_EQ(outcome_of(swapped), (outcome{"", "", 0}));

    const std::string pk = install.texmf + "/fonts/pk/ljfour/cmr10.300pk";
    EXPECT_EQ(outcome_of(running.get()), (outcome{pk + "\n", "", 0}));
    EXPECT_EQ(install.listing("alice/fonts"), (names{"cmr10.300pk", "notes"}));
    EXPECT_EQ(test_support::read_file(install.tree.path("alice/fonts/cmr10.300pk")), "alice's own font");
    EXPECT_EQ(test_support::read_file(pk), made_bytes("cmr10.300pk", "cmr10"));
    EXPECT_EQ(test_support::read_file(install.texmf + "/fonts/tfm/cmr10.tfm"), made_bytes("cmr10.tfm", "cmr10"));
    names left;
    for (const auto& entry : fs::directory_iterator(work)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    ASSERT_EQ(left.size(), 2u) << ::testing::PrintToString(left);
    EXPECT_TRUE(std::regex_match(left[0], std::regex("fontsmith-[a-z0-9]{6}"))) << left[0];
    EXPECT_TRUE(fs::is_symlink(work + "/" + left[0])) << "the link stays";
    EXPECT_EQ(left[1], "moved");
    EXPECT_EQ(install.listing("texmf/fonts/tmp/moved"), names{}) << "emptied where it was moved to";
}

// A system tree whose work directory is shared (1777, as every tree ends up
// whose fonts/tmp one user's run made) while its font directories are
// root's: the fonts cannot be filed there, so the user's own tree next in
// the list is chosen, and nothing is left in the system tree.
TEST_F(AsNobody, TheTreeChosenIsOneWhereTheFontCanBeFiled) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own the system tree";
    std::string system = directory("system");
    directory("system/fonts");
    directory("system/fonts/tmp", 01777);
    std::string home = directory("home", 0777);
    struct tree_case {
        const char* what;
        mode_t pk, tfm;  // of system/fonts/pk/ljfour and system/fonts/tfm
    };
    const tree_case cases[] = {
        {"neither writable", 0755, 0755},
        {"the PK directory writable", 0777, 0755},
        {"the TFM directory writable", 0755, 0777},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(system + "/fonts/pk");
        fs::remove_all(system + "/fonts/tfm");
        fs::remove_all(home + "/fonts");
        directory("system/fonts/pk");
        directory("system/fonts/pk/ljfour", c.pk);
        directory("system/fonts/tfm", c.tfm);
        auto result = run(system + ":" + home);
        EXPECT_EQ(outcome_of(result), (outcome{home + "/fonts/pk/ljfour/cmr10.300pk\n", "", 0}));
        EXPECT_TRUE(fs::exists(home + "/fonts/tfm/cmr10.tfm"));
        EXPECT_EQ(install.listing("system"), (names{"fonts", "fonts/pk", "fonts/pk/ljfour", "fonts/tfm", "fonts/tmp"}));
    }
}

}  // namespace
