// A tree on slow storage, where each round trip waits: removed as on a local
// disk, links never followed, also while someone changes the tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "tests/support/latency_fs.h"
#include "tests/support/temp_tree.h"
#include "tests/wipetree/wipe_support.h"

using test_support::temp_tree;
using namespace wipetree_test;
namespace fs = std::filesystem;

namespace {

std::string numbered(const std::string& stem, int number) { return stem + std::to_string(number); }

names lines_of(const std::string& text) {
    names lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

names sorted(names list) {
    std::sort(list.begin(), list.end());
    return list;
}

struct mode_case {
    const char* name;
    mode_t mode;
};
// Directories the owner must open up before their entries can go.
const mode_case read_only_dirs[] = {{"read_only", 0555}, {"locked", 0}, {"unsearchable", 0400}};

// In `base`: tree/ with `subtrees` subtrees, each holding files, a nested
// directory, the directories above made read-only, a read-only file, links
// to a directory outside the tree (relative, and absolute to
// `outside_absolute`), to a directory of another user, to nowhere, and a
// loop. Subtrees whose number is a multiple of 10 also hold a directory of
// root's with a file, which the unprivileged user cannot remove. Beside the
// tree: outside/, read-only, with its files.
void grow_tree(const temp_tree& tree, const std::string& base, int subtrees, const std::string& outside_absolute) {
    auto at = [&](const std::string& relative) { return tree.path(base + "/" + relative); };
    tree.write(base + "/outside/kept", "kept");
    tree.write(base + "/outside/deeper/kept", "kept");
    for (int k = 0; k < subtrees; ++k) {
        const std::string sub = numbered("tree/s", k);
        for (int f = 0; f < 4; ++f) tree.write(base + "/" + sub + "/" + numbered("f", f));
        tree.write(base + "/" + sub + "/nested/deeper/file");
        for (const auto& dir : read_only_dirs) tree.write(base + "/" + sub + "/" + dir.name + "/file");
        ASSERT_EQ(symlink("../../outside", at(sub + "/to_outside").c_str()), 0);
        ASSERT_EQ(symlink(outside_absolute.c_str(), at(sub + "/nested/to_outside_absolute").c_str()), 0);
        ASSERT_EQ(symlink("nowhere", at(sub + "/dangling").c_str()), 0);
        ASSERT_EQ(symlink("..", at(sub + "/nested/up").c_str()), 0);
        if (k % 10 == 0) tree.write(base + "/" + sub + "/theirs/file");
    }
    give_to_unprivileged_user(tree.path(base));
    for (int k = 0; k < subtrees; ++k) {
        const std::string sub = numbered("tree/s", k);
        if (k % 10 == 0) {
            ASSERT_EQ(lchown(at(sub + "/theirs").c_str(), 0, 0), 0);
            ASSERT_EQ(lchown(at(sub + "/theirs/file").c_str(), 0, 0), 0);
        }
        ASSERT_EQ(chmod(at(sub + "/f0").c_str(), 0444), 0);
        for (const auto& dir : read_only_dirs) ASSERT_EQ(chmod(at(sub + "/" + dir.name).c_str(), dir.mode), 0);
    }
    ASSERT_EQ(chmod(at("outside/deeper").c_str(), 0555), 0);
    ASSERT_EQ(chmod(at("outside").c_str(), 0555), 0);
}

// Each "PATH: Directory not empty" comes after every failure below PATH.
void expect_children_reported_first(const names& err) {
    for (std::size_t k = 0; k < err.size(); ++k) {
        const std::string suffix = ": Directory not empty";
        if (!err[k].ends_with(suffix)) continue;
        const std::string below = err[k].substr(0, err[k].size() - suffix.size()) + "/";
        for (std::size_t later = k + 1; later < err.size(); ++later) {
            EXPECT_FALSE(err[later].starts_with(below)) << err[later] << " after " << err[k];
        }
    }
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(Network, ForceRemovesATreeOnSlowStorageAsOnALocalDisk) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory of the tree to another user";
    temp_tree tree;
    test_support::run_request request = unprivileged_request(tree);
    ASSERT_EQ(chmod(tree.root.c_str(), 0755), 0);
    constexpr int subtrees = 30;
    tree.write("elsewhere/kept", "kept");
    grow_tree(tree, "disk", subtrees, tree.path("elsewhere"));
    grow_tree(tree, "direct", subtrees, tree.path("elsewhere"));
    grow_tree(tree, "alone", subtrees, tree.path("elsewhere"));
    tree.make_dir("mnt");
    test_support::latency_mount mount(LATENCYFS, tree.path("disk"), tree.path("mnt"), 1.0);
    if (!mount.mounted()) GTEST_SKIP() << mount.why_not;

    names failures;
    for (int k = 0; k < subtrees; k += 10) {
        const std::string sub = numbered("tree/s", k);
        failures.push_back(sub + "/theirs/file: Permission denied");
        failures.push_back(sub + "/theirs: Directory not empty");
        failures.push_back(sub + ": Directory not empty");
    }
    failures.push_back("tree: Directory not empty");
    const names outside{"outside/", "outside/deeper/", "outside/deeper/kept", "outside/kept"};
    names left = outside;
    for (int k = 0; k < subtrees; k += 10) {
        const std::string sub = numbered("tree/s", k);
        left.insert(left.end(), {sub + "/", sub + "/theirs/", sub + "/theirs/file"});
    }
    left.push_back("tree/");

    // On one processor wipetree removes with one thread; on several, the
    // subtrees at once: on a local disk and on the slow one alike.
    const std::string wipetree = request.program;
    struct run_case {
        const char* where;
        std::vector<std::string> command;
    };
    const run_case runs[] = {
        {"alone", {"/usr/bin/taskset", "-c", "0", wipetree}}, {"direct", {wipetree}}, {"mnt", {wipetree}}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.where);
        request.program = run.command.front();
        request.args.assign(run.command.begin() + 1, run.command.end());
        request.args.insert(request.args.end(), {"-f", "tree"});
        request.cwd = tree.path(run.where);
        const outcome shown = outcome_of(test_support::run(request));
        EXPECT_EQ(shown.out, "");
        EXPECT_EQ(shown.status, 1);  // what is not theirs to remove stays
        const names err = lines_of(shown.err);
        EXPECT_EQ(sorted(err), sorted(failures));
        expect_children_reported_first(err);
    }
    EXPECT_EQ(left_in(tree.path("disk")), sorted(left));
    EXPECT_EQ(left_in(tree.path("direct")), sorted(left));
    EXPECT_EQ(left_in(tree.path("alone")), sorted(left));
    EXPECT_EQ(mode_of(tree.path("disk/outside")), 0555u);
    EXPECT_EQ(mode_of(tree.path("disk/outside/deeper")), 0555u);
    EXPECT_EQ(test_support::read_file(tree.path("disk/outside/deeper/kept")), "kept");
    EXPECT_EQ(left_in(tree.path("elsewhere")), (names{"kept"}));
}

// What someone else did to the tree while it was being removed.
struct changes {
    std::set<std::string> made;     // files added, links planted for directories
    std::set<std::string> touched;  // paths whose entry went away or changed kind
};

// Whether the removal has begun on `subtree` (seen in the directory itself,
// not through the mount): one of its files has gone, or all of it.
bool removal_began(const std::string& subtree) {
    for (int f = 0; f < 4; ++f) {
        if (!test_support::file_exists(subtree + "/" + numbered("f", f))) return true;
    }
    return false;
}

// Works through the subtrees in the order the removal takes them, through
// the mount, until `stop`: swaps one for a link to the directory outside
// before the removal gets to it (its directory parked outside the tree);
// in the next, once the removal is in it, adds a file; in the third swaps
// the nested directory for such a link and takes a file away.
changes change_while_removing(const std::string& disk, const std::string& mount, const names& order,
                              const std::atomic<bool>& stop) {
    changes done;
    auto swap_for_link = [&](const std::string& path, const std::string& target, const std::string& parked) {
        if (rename((mount + "/" + path).c_str(), (mount + "/parked/" + parked).c_str()) != 0) return;
        done.touched.insert(path);
        if (symlink(target.c_str(), (mount + "/" + path).c_str()) == 0) done.made.insert(path);
    };
    for (std::size_t k = 0; k < order.size() && !stop; ++k) {
        const std::string path = "tree/" + order[k];
        if (k % 3 == 1) {
            swap_for_link(path, "../outside", order[k]);
            continue;
        }
        while (!stop && !removal_began(disk + "/" + path)) std::this_thread::yield();
        if (k % 3 == 0) {
            int fd = open((mount + "/" + path + "/late").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd >= 0) {
                close(fd);
                done.made.insert(path + "/late");
            }
        } else {
            swap_for_link(path + "/nested", "../../outside", order[k] + "-nested");
            if (unlink((mount + "/" + path + "/f3").c_str()) == 0) done.touched.insert(path + "/f3");
        }
    }
    return done;
}

TEST(Network, ATreeChangedDuringTheRunIsRemovedOrReported) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to change the tree as another user while it is removed";
    temp_tree tree;
    test_support::run_request request = unprivileged_request(tree);
    ASSERT_EQ(chmod(tree.root.c_str(), 0755), 0);
    for (int k = 0; k < 60; ++k) {
        const std::string sub = numbered("disk/tree/s", k);
        for (int f = 0; f < 4; ++f) tree.write(sub + "/" + numbered("f", f));
        for (int f = 0; f < 3; ++f) tree.write(sub + "/nested/" + numbered("f", f));
    }
    tree.write("disk/outside/kept", "kept");
    tree.make_dir("disk/parked");
    give_to_unprivileged_user(tree.path("disk/tree"));
    ASSERT_EQ(lchown(tree.path("disk").c_str(), test_support::unprivileged_id, test_support::unprivileged_id), 0);
    tree.make_dir("mnt");
    test_support::latency_mount mount(LATENCYFS, tree.path("disk"), tree.path("mnt"), 1.0);
    if (!mount.mounted()) GTEST_SKIP() << mount.why_not;

    // The removal takes the subdirectories the last found first.
    names order = search_order(tree.path("disk/tree"));
    std::reverse(order.begin(), order.end());
    std::atomic<bool> stop = false;
    changes done;
    std::thread changer([&] { done = change_while_removing(tree.path("disk"), mount.mount_point, order, stop); });
    request.args = {"-f", "tree"};
    request.cwd = tree.path("mnt");
    const outcome shown = outcome_of(test_support::run(request));
    stop = true;
    changer.join();

    EXPECT_EQ(shown.out, "");
    const names err = lines_of(shown.err);
    // Whatever was reported stayed, or was not there to remove.
    EXPECT_EQ(shown.status, err.empty() ? 0 : 1);
    EXPECT_EQ(std::set<std::string>(err.begin(), err.end()).size(), err.size()) << shown.err;
    expect_children_reported_first(err);
    std::set<std::string> not_empty;
    const std::regex message("(tree(/[^:]*)?): (Directory not empty|No such file or directory|Not a directory)");
    for (const auto& line : err) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(line, parts, message)) << line;
        if (parts[3] == "Directory not empty") {
            not_empty.insert(parts[1]);
        } else {
            EXPECT_TRUE(done.touched.contains(parts[1]) || done.made.contains(parts[1])) << line;
        }
    }
    // Left: directories that were reported not empty, and what was added
    // while the removal ran.
    std::set<std::string> left_dirs;
    for (const auto& path : left_in(tree.path("disk"))) {
        if (!path.starts_with("tree")) continue;
        if (path.ends_with("/")) {
            left_dirs.insert(path.substr(0, path.size() - 1));
        } else {
            EXPECT_TRUE(done.made.contains(path)) << path << " was neither added nor removed";
        }
    }
    EXPECT_EQ(left_dirs, not_empty);
    EXPECT_EQ(left_in(tree.path("disk/outside")), (names{"kept"}));
    EXPECT_EQ(test_support::read_file(tree.path("disk/outside/kept")), "kept");
}

}  // namespace
