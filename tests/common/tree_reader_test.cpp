// The tree reader in process: what a walk that follows its plan gets, with
// workers and without, when directories change or fail under it, and how it
// shuts down.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "common/tree_reader.h"
#include "common/tree_walk.h"
#include "platform/platform.h"
#include "tests/support/temp_tree.h"

using test_support::temp_tree;

namespace {

bool enters_all_but_dot_names(std::string_view name) { return !name.starts_with('.'); }

const walk_plan plan{enters_all_but_dot_names, true};

// The names in `entries`, dot-names left out, in their order.
std::vector<std::string> names_of(const platform::directory_entries& entries) {
    std::vector<std::string> names;
    for (const auto& item : entries.items) {
        std::string_view name = entries.name(item);
        if (!name.starts_with('.')) names.emplace_back(name);
    }
    return names;
}

// The entries of `path` as the standard library reads them, in the file
// system's order.
std::vector<std::string> names_in(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
    return names;
}

// The planned subdirectories of `dir`, in the walk's order: the last found first.
std::vector<std::string> subdirectories_of(const read_directory& dir, const std::string& path) {
    std::vector<std::string> subdirs;
    for (const auto& name : names_of(entries_of(dir))) {
        if (std::filesystem::is_directory(std::filesystem::symlink_status(path + "/" + name))) subdirs.push_back(name);
    }
    std::reverse(subdirs.begin(), subdirs.end());
    return subdirs;
}

struct walked {
    std::string path;
    std::vector<std::string> names;
    platform::error failure;
};

struct walked_level_data {
    std::string path;
    read_directory read;
};
using walked_level = walk_level<walked_level_data>;

// The program walk_tree drives, as a lister: every directory as the walk got
// it, pre-order, the subdirectories in the plan's order.
struct recorder {
    using data = walked_level_data;
    tree_reader& reader;
    std::vector<walked> seen = {};

    // Records `read`, at `path`, and names its subdirectories, in the order
    // found: the walk enters them from the back.
    unsigned record(read_directory read, std::string path, walked_level& level) {
        seen.push_back({path, names_of(entries_of(read)), entries_of(read).failure});
        std::vector<std::string> subdirs = subdirectories_of(read, path);
        for (auto name = subdirs.rbegin(); name != subdirs.rend(); ++name) level.pending.push_back({*name});
        level.identity = read.identity;
        level.identity_known = true;
        level.handle = std::move(read.handle);
        level.data = {std::move(path), std::move(read)};
        return walk_enter | walk_again;
    }

    unsigned enter(walked_level& parent, const walk_child& child, walked_level& level) {
        read_directory read = read_subdirectory(reader, parent.data.read, parent.handle, child.name);
        std::string path = parent.data.path + "/" + child.name;
        if (read.record == nullptr) {
            seen.push_back({path, {}, read.failure});
            return 0;
        }
        return record(std::move(read), std::move(path), level);
    }
    unsigned visit(walk_visit<walked_level_data>& at) {
        switch (at.moment) {
            case walk_moment::down: return enter(*at.parent, *at.child, *at.level);
            case walk_moment::handle:
                return at.level->pending.empty() || reads_planned_alone(at.level->data.read) ? walk_no_handle : 0u;
            case walk_moment::lost: seen.push_back({at.level->data.path + " (lost)", {}, at.why}); return 0;
            case walk_moment::short_of_descriptors: give_back_descriptors(reader); return 0;
            case walk_moment::up: let_go(reader, std::move(at.level->data.read)); return 0;
        }
        return 0;
    }
};

// Walks the tree below `top` through walk_tree; every directory as the walk got it.
std::vector<walked> walk(tree_reader& reader, const std::string& top) {
    recorder program{reader};
    walked_level level;
    platform::directory_handle top_handle = platform::open_directory(top);
    (void)program.record(read_now(reader, top_handle, nullptr), top, level);
    level.handle = std::move(top_handle);
    EXPECT_TRUE(walk_tree(program, std::move(level)));
    return program.seen;
}

// A tree of a few levels, wide and deep enough for every worker to read.
void grow_tree(const temp_tree& tree) {
    for (int a = 0; a < 6; ++a) {
        for (int b = 0; b < 6; ++b) {
            for (int c = 0; c < 4; ++c) {
                tree.write("top/a" + std::to_string(a) + "/b" + std::to_string(b) + "/f" + std::to_string(c));
            }
        }
        tree.write("top/a" + std::to_string(a) + "/.hidden/f");
    }
}

// Whether each directory `seen` holds the entries on disk, dot-names left out.
void expect_as_on_disk(const std::vector<walked>& seen) {
    for (const auto& dir : seen) {
        std::vector<std::string> expected;
        for (const auto& name : names_in(dir.path)) {
            if (!name.starts_with('.')) expected.push_back(name);
        }
        EXPECT_EQ(dir.names, expected) << dir.path;
        EXPECT_TRUE(dir.failure.ok()) << dir.path;
    }
}

TEST(TreeReader, GivesEveryDirectoryInTheWalksOrderAsItIsOnDisk) {
    temp_tree tree;
    grow_tree(tree);
    for (unsigned threads : {0u, 1u, 4u, 16u}) {
        SCOPED_TRACE(threads);
        tree_reader_ptr reader = start_tree_reader(plan, threads);
        std::vector<walked> seen = walk(*reader, tree.path("top"));
        ASSERT_EQ(seen.size(), 1u + 6u + 36u);
        expect_as_on_disk(seen);
    }
}

// A comb deeper than the reader reads ahead, then a wide tree, and again:
// the workers end while the walk is down the comb with nothing else to read,
// and start again for the next tree; the walk gets every directory as on
// disk, and the reader shuts down with every descriptor back.
TEST(TreeReader, WorkersEndedDownADeepCombStartAgainForTheNextTree) {
    temp_tree tree;
    std::string level = "deep";
    for (int depth = 0; depth < 200; ++depth) {
        tree.write(level + "/tooth/f");
        level += "/s";
    }
    tree.make_dir(level);
    grow_tree(tree);
    for (unsigned threads : {1u, 4u, 16u}) {
        SCOPED_TRACE(threads);
        tree_reader_ptr reader = start_tree_reader(plan, threads);
        for (const char* top : {"deep", "top", "deep", "top"}) {
            SCOPED_TRACE(top);
            std::vector<walked> seen = walk(*reader, tree.path(top));
            EXPECT_EQ(seen.size(), std::string_view(top) == "deep" ? 2u * 200u + 1u : 1u + 6u + 36u);
            expect_as_on_disk(seen);
        }
    }
}

// After its parent was read and before the walk takes it, a directory is
// removed or replaced by a file: the walk gets it as a worker read it, or
// the failure it meets itself, as without workers.
TEST(TreeReader, ADirectoryChangedBeforeTheWalkTakesItIsAsReadOrFails) {
    for (unsigned threads : {0u, 8u}) {
        SCOPED_TRACE(threads);
        temp_tree tree;
        for (int k = 0; k < 20; ++k) tree.write("top/d" + std::to_string(k) + "/in");
        tree_reader_ptr reader = start_tree_reader(plan, threads);
        platform::directory_handle top = platform::open_directory(tree.path("top"));
        read_directory read = read_now(*reader, top, nullptr);
        std::vector<std::string> order = subdirectories_of(read, tree.path("top"));
        std::filesystem::remove_all(tree.path("top/" + order[5]));
        // A file in the directory's place in one step, so that a worker
        // meets either.
        tree.write("file");
        ASSERT_EQ(renameat2(AT_FDCWD, tree.path("file").c_str(), AT_FDCWD, tree.path("top/" + order[6]).c_str(),
                            RENAME_EXCHANGE),
                  0);
        std::filesystem::remove_all(tree.path("file"));
        for (std::size_t k = 0; k < order.size(); ++k) {
            read_directory dir = read_subdirectory(*reader, read, top, order[k]);
            bool changed = k == 5 || k == 6;
            if (dir.record != nullptr) {
                // Read by a worker before the change, or while it was removed.
                const std::vector<std::string> names = names_of(entries_of(dir));
                EXPECT_TRUE(names == std::vector<std::string>{"in"} || (changed && names.empty())) << order[k];
                EXPECT_TRUE(threads > 0 || !changed) << order[k];
            } else {
                EXPECT_TRUE(changed) << order[k];
                EXPECT_EQ(dir.failure, (k == 5 ? platform::no_such_file() : platform::error{ENOTDIR})) << order[k];
            }
        }
    }
}

// Directories so wide that the bound on bytes holds only a few of them: the
// reader stays within it but for about one directory for each worker and
// those the walk is in, whether they are read ahead or let go of by the walk
// and not freed yet; past it the workers wait for the walk.
TEST(TreeReader, HoldsNoMoreThanItsBoundOfBytesAndAFewDirectories) {
    temp_tree tree;
    const std::string long_name(240, 'n');
    constexpr int directories = 80;  // more than the walk lets go of at once
    constexpr int files = 200;       // some 55 KB of names and entries each
    for (int d = 0; d < directories; ++d) {
        for (int f = 0; f < files; ++f) tree.write("top/d" + std::to_string(d) + "/" + long_name + std::to_string(f));
    }
    constexpr std::size_t bound = std::size_t{1} << 20;
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        tree_reader_ptr reader = start_tree_reader(plan, threads, reader_growth::fixed, bound);
        std::vector<walked> seen = walk(*reader, tree.path("top"));
        ASSERT_EQ(seen.size(), 1u + directories);
        expect_as_on_disk(seen);
        // A directory takes about a sixteenth of the bound: a worker for
        // each, the walk's two and a few let go of fit in the bound again.
        EXPECT_LT(most_bytes_held(*reader), 2 * bound);
    }
}

// A worker's read of a directory that holds "hold" stops in the plan's
// prepare until the test lets it go on.
std::atomic<bool> holding{false};
std::atomic<bool> let_on{false};

bool hold_where_marked(const platform::directory_entries& entries, std::string& made) {
    for (const auto& item : entries.items) {
        if (entries.name(item) != "hold") continue;
        holding = true;
        while (!let_on) std::this_thread::yield();
    }
    made = "prepared";
    return true;
}

// The one worker claims the siblings together and is held in the read of the
// first: the walk, going on past that one, reads a later sibling of the claim
// itself (nothing prepared) rather than wait behind it, and the worker then
// passes over what the walk took; the reader ends with every descriptor back.
TEST(TreeReader, TheWalkReadsItselfASiblingAWorkerClaimedAndHasNotStarted) {
    temp_tree tree;
    for (int k = 0; k < 8; ++k) tree.write("top/d" + std::to_string(k) + "/f");
    // The walk enters the last found first.
    tree.write("top/" + names_in(tree.path("top")).back() + "/hold");
    holding = false;
    let_on = false;
    // Should the walk wait for the worker, the worker goes on after a while,
    // so that the test fails rather than hangs.
    std::thread unstuck([] {
        for (int k = 0; k < 200 && !let_on; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        let_on = true;
    });
    {
        const walk_plan holding_plan{enters_all_but_dot_names, true, hold_where_marked};
        tree_reader_ptr reader = start_tree_reader(holding_plan, 1);
        platform::directory_handle top = platform::open_directory(tree.path("top"));
        read_directory read = read_now(*reader, top, nullptr);
        const std::vector<std::string> order = subdirectories_of(read, tree.path("top"));
        while (!holding) std::this_thread::yield();
        read_directory passed_to = read_subdirectory(*reader, read, top, order[3]);
        EXPECT_EQ(prepared_of(passed_to), nullptr);
        let_on = true;
        ASSERT_NE(passed_to.record, nullptr);
        EXPECT_EQ(names_of(entries_of(passed_to)), std::vector<std::string>{"f"});
        passed_to = {};
        for (std::size_t k = 4; k < order.size(); ++k) {
            read_directory dir = read_subdirectory(*reader, read, top, order[k]);
            ASSERT_NE(dir.record, nullptr) << order[k];
            EXPECT_EQ(names_of(entries_of(dir)), std::vector<std::string>{"f"}) << order[k];
        }
    }
    unstuck.join();
}

// Workers that find no descriptor give the directory to the walk, and the
// walk that runs out of them takes back what the workers hold: with few
// descriptors left, the walk still gets every directory.
TEST(TreeReader, WithFewDescriptorsLeftTheWalkGetsEveryDirectory) {
    temp_tree tree;
    grow_tree(tree);
    tree_reader_ptr reader = start_tree_reader(plan, 8);
    // Takes all but four descriptors, for the whole walk: fewer than the
    // walk and the workers want at once, enough for the walk alone.
    std::vector<platform::directory_handle> taken;
    const std::size_t limit = platform::descriptor_limit();
    for (std::size_t k = 0; k < limit; ++k) {
        platform::directory_handle dir = platform::open_directory(tree.root);
        if (!dir.is_open()) break;
        taken.push_back(std::move(dir));
    }
    for (int k = 0; k < 4 && !taken.empty(); ++k) taken.pop_back();
    std::vector<walked> seen = walk(*reader, tree.path("top"));
    taken.clear();
    ASSERT_EQ(seen.size(), 1u + 6u + 36u);
    for (const auto& dir : seen) EXPECT_TRUE(dir.failure.ok()) << dir.path << ": " << dir.failure.text();
}

// Handles let go while every descriptor is taken, as a walk out of them
// gives back what the workers hold, close at once: each gives its
// descriptor back, and closing needs none of its own.
TEST(TreeReader, HandlesLetGoWithEveryDescriptorTakenGiveThemBack) {
    temp_tree tree;
    std::vector<platform::directory_handle> taken;
    platform::directory_handle refused;
    for (std::size_t k = 0, limit = platform::descriptor_limit(); k <= limit; ++k) {
        platform::directory_handle dir = platform::open_directory(tree.root);
        if (!dir.is_open()) {
            refused = std::move(dir);
            break;
        }
        taken.push_back(std::move(dir));
    }
    ASSERT_TRUE(refused.failure().is_out_of_descriptors()) << refused.failure().text();
    taken.clear();
    EXPECT_TRUE(platform::open_directory(tree.root).is_open());
}

// Shutting down while workers read is quiet: nothing read is left over.
TEST(TreeReader, ShutsDownWhileWorkersRead) {
    temp_tree tree;
    grow_tree(tree);
    for (int round = 0; round < 20; ++round) {
        tree_reader_ptr reader = start_tree_reader(plan, 16);
        read_directory top = read_now(*reader, platform::open_directory(tree.path("top")), nullptr);
        top = {};
    }
}

// A directory the walk still holds when the reader goes ends the program
// with a message, not with a use after free later.
TEST(TreeReaderDeathTest, ShutdownWithADirectoryAliveIsCaught) {
    temp_tree tree;
    grow_tree(tree);
    EXPECT_DEATH(
        {
            read_directory kept;
            tree_reader_ptr reader = start_tree_reader(plan, 4);
            kept = read_now(*reader, platform::open_directory(tree.path("top")), nullptr);
            reader.reset();
        },
        "tree reader: a directory it read outlives it");
}

}  // namespace
