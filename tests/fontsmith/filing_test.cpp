// Filing into a tree that other runs fill at the same time: make_dirs where
// others create the same directories at the same moment, and copy_file's
// two ways with a file that has the destination's name.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "fontsmith/filename_database.h"
#include "fontsmith/run.h"
#include "tests/support/temp_tree.h"

using test_support::read_file;

namespace {

// Calls fontsmith's make_dirs, copy_file and database_lists directly and compares both what they
// return and what they leave on disk. The directory and copy tests work in temporary trees of
// their own. A copy needs make_own_directory first, because its source is given as a name inside
// that run directory while its destination is a full path. The last test touches no disk: it hands
// over ls-R text as strings and asks whether one name counts as listed.
TEST(MakeDirs, ADirectoryMadeMeanwhileByAnotherCounts) {
    test_support::temp_tree tree;
    constexpr int rounds = 200;
    constexpr int racers = 8;
    for (int round = 0; round < rounds; ++round) {
        // The round number leads the path, so each round starts with none of its four levels there
        // and the racers contend for every one.
        const std::string path = tree.path(std::to_string(round) + "/fonts/pk/dpi300");
        std::atomic<int> ready{0};
        // Starts at a value other than 0, so a racer that never stored its result fails the check
        // below.
        std::vector<int> results(racers, -2);
        std::vector<std::thread> threads;
        for (int i = 0; i < racers; ++i) {
            // The racer's number is captured by value because the loop goes on changing it; the
            // rest is shared by reference and outlives the threads, which are joined within the
            // round.
            threads.emplace_back([&, i] {
                ready.fetch_add(1);
                // Those that wait give up their processor, so that on a busy
                // machine the last racer is started soon all the same.
                while (ready.load() < racers) std::this_thread::yield();
                results[i] = make_dirs(path).code;
            });
        }
        // Joining comes before the assertion: it makes the results complete, and a failed ASSERT
        // returns from the test, which must not destroy running threads.
        for (auto& thread : threads) thread.join();
        for (int result : results) ASSERT_EQ(result, 0) << "round " << round << ": " << platform::error{result}.text();
    }
}

TEST(MakeDirs, SomethingElseInTheWayFails) {
    test_support::temp_tree tree;
    tree.write("file");
    std::string failed_at;
    EXPECT_EQ(make_dirs(tree.path("file/pk"), &failed_at).text(), "Not a directory");
    // The path reported is the component in the way, not the whole path asked for.
    EXPECT_EQ(failed_at, tree.path("file"));
    // mkdir says "File exists" for a file and a directory alike, so the last component's kind has
    // to be told apart too.
    EXPECT_EQ(make_dirs(tree.path("file")).text(), "Not a directory");
    EXPECT_TRUE(make_dirs(tree.path("a//b/")).ok());
    EXPECT_TRUE(test_support::file_exists(tree.path("a/b")));
}

TEST(CopyFile, AKeptDestinationStaysAReplacedOneIsWholeAndNoTemporaryIsLeft) {
    struct copy_case {
        existing_file existing;
        std::string after;
    };
    // Both cases start from "filed first" in the tree and "made now" in the run; only the choice
    // for an existing file decides which text the destination ends with.
    const copy_case cases[] = {{existing_file::keep, "filed first"}, {existing_file::replace, "made now"}};
    for (const auto& c : cases) {
        test_support::temp_tree tree;
        own_directory run;
        ASSERT_TRUE(make_own_directory(tree.root, "run-", 0700, run).ok());
        test_support::write_file(run.path + "/made", "made now");
        tree.write("dir/font.tfm", "filed first");
        // Keeping the existing file is no problem to report either: both ways return nothing.
        EXPECT_EQ(copy_file(tree.path("dir/font.tfm"), run, "made", c.existing), std::nullopt);
        EXPECT_EQ(read_file(tree.path("dir/font.tfm")), c.after);
        // The source is copied, not moved, so the run can still use it.
        EXPECT_EQ(read_file(run.path + "/made"), "made now");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.path("dir")),
                                std::filesystem::directory_iterator()),
                  1)
            << "no temporary file beside it";
    }
}

TEST(CopyFile, FailuresNameTheSourceForReadingAndTheDestinationOtherwise) {
    test_support::temp_tree tree;
    own_directory run;
    ASSERT_TRUE(make_own_directory(tree.root, "run-", 0700, run).ok());
    test_support::write_file(run.path + "/made", "bytes");
    tree.write("file");
    tree.write("elsewhere", "not the run's");
    // The link leads to a readable file, so the expected error can only come from refusing to
    // follow the link itself.
    std::filesystem::create_symlink(tree.path("elsewhere"), run.path + "/link");
    struct failure_case {
        std::string destination, source, err;
    };
    // The first two cases fail on the source and name it by its path in the run; the last two have
    // a good source and name the destination.
    const failure_case cases[] = {
        {tree.path("font.tfm"), "missing", run.path + "/missing: No such file or directory\n"},
        {tree.path("font.tfm"), "link", run.path + "/link: Too many levels of symbolic links\n"},
        {tree.path("file/font.tfm"), "made", tree.path("file/font.tfm") + ": Not a directory\n"},
        {tree.path("nodir/font.tfm"), "made", tree.path("nodir/font.tfm") + ": No such file or directory\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(copy_file(c.destination, run, c.source, existing_file::replace), problem(c.err));
    }
    // The cases share one tree, so this covers both failed reads: neither left a destination
    // behind, though its directory could be written.
    EXPECT_FALSE(test_support::file_exists(tree.path("font.tfm")));
}

}  // namespace

namespace {

// Whether ls-R lists a file: under the header of its directory, absolute or
// relative to the tree, wherever other sections and names come between.
TEST(DatabaseLists, TheNameUnderItsDirectorysHeaderOnly) {
    const std::string magic = "% ls-R -- filename database for kpathsea; do not change this line.\n";
    struct listing_case {
        const char* what;
        std::string database;
        bool listed;
    };
    // The root is /t, so "./fonts/pk:" means /t/fonts/pk but "./pk:" means /t/pk. Names must match
    // a whole line, and a first match under the wrong header, as under /u, must not end the
    // search.
    const listing_case cases[] = {
        {"absolute header", magic + "\n/t/fonts/pk:\na.pk\ncmr10.pk\nz.pk\n", true},
        {"relative header", magic + "\n./fonts/pk:\ncmr10.pk\n", true},
        {"after a blank line in its section", magic + "\n/t/fonts/pk:\na.pk\n\ncmr10.pk\n", true},
        {"last, without a line end", magic + "\n/t/fonts/pk:\ncmr10.pk", true},
        {"under another directory", magic + "\n/t/fonts/pk:\na.pk\n\n/t/fonts/tfm:\ncmr10.pk\n", false},
        {"under a directory below it", magic + "\n/t/fonts/pk/sub:\ncmr10.pk\n", false},
        {"under a header of another tree's root", magic + "\n./pk:\ncmr10.pk\n", false},
        {"as part of a longer name", magic + "\n/t/fonts/pk:\nxcmr10.pk\ncmr10.pkx\n", false},
        {"as a directory's name", magic + "\n/t/fonts/pk/cmr10.pk:\nb\n", false},
        {"in the right section after the wrong one", magic + "\n/u:\ncmr10.pk\n\n/t/fonts/pk:\ncmr10.pk\n", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(database_lists(c.database, "/t", "/t/fonts/pk", "cmr10.pk"), c.listed) << c.what;
    }
}

}  // namespace
