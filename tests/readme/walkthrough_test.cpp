// The README's walkthrough "A TeX tree of your own", taken from the README
// itself: its ```sh blocks, run in order in one bash session, as an
// unprivileged user in a home directory of the test's own. The samples
// stand in for the user's sources: demo.tex as plain.tex, demobase.mf as
// plain.mf, demofont.mf as a font's source, story.tex as the document.
// The first block installs from the build; since it writes the build's
// install manifest, it runs as the test's own user.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <unistd.h>

#include "tests/support/process.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;
using test_support::run_request;
using test_support::run_result;

namespace {

const std::string section_title = "## A TeX tree of your own";

// The ```sh blocks of the README's walkthrough, in order.
std::vector<std::string> walkthrough_blocks() {
    std::istringstream lines(test_support::read_file(TOP_DIR "/README.md"));
    std::vector<std::string> blocks;
    bool in_section = false;
    bool in_block = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("## ")) in_section = line == section_title;
        if (!in_section) continue;
        if (!in_block && line == "```sh") {
            in_block = true;
            blocks.emplace_back();
        } else if (in_block && line == "```") {
            in_block = false;
        } else if (in_block) {
            blocks.back() += line + "\n";
        }
    }
    return blocks;
}

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every entry below `directory`, as sorted relative paths.
std::vector<std::string> everything_below(const std::string& directory) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        found.push_back(fs::relative(entry.path(), directory).string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

struct walkthrough_place {
    test_support::temp_tree scratch;
    std::string home = scratch.path("home");
    std::string project = scratch.path("project");  // where the README's commands start

    walkthrough_place() {
        scratch.write("home/sources/plain.tex", test_support::read_file(TOP_DIR "/samples/demo.tex"));
        scratch.write("home/sources/plain.mf", test_support::read_file(TOP_DIR "/samples/demobase.mf"));
        scratch.write("home/sources/demofont.mf", test_support::read_file(TOP_DIR "/samples/demofont.mf"));
        scratch.write("home/work/story.tex", test_support::read_file(TOP_DIR "/samples/story.tex"));
        fs::create_directories(project);
        fs::create_symlink(BUILD_DIR, project + "/build");
        fs::permissions(scratch.root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
    }

    // The home directory becomes the unprivileged user's, when the test is
    // root.
    void hand_over_home() const {
        if (geteuid() != 0) return;
        for (const auto& entry : fs::recursive_directory_iterator(home)) {
            ASSERT_EQ(lchown(entry.path().c_str(), test_support::unprivileged_id, test_support::unprivileged_id), 0)
                << entry.path();
        }
        ASSERT_EQ(lchown(home.c_str(), test_support::unprivileged_id, test_support::unprivileged_id), 0);
    }

    run_result bash(const std::string& script, bool unprivileged, const std::string& input = "") const {
        std::string file = scratch.path("script-" + std::to_string(scripts++) + ".sh");
        test_support::write_file(file, script);
        run_request request;
        request.program = "/bin/bash";
        request.args = {"-e", file};
        request.unprivileged = unprivileged;
        request.clear_env = true;
        request.set_env = {{"HOME", home}, {"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"LC_ALL", "C"}};
        request.cwd = project;
        request.input = input;
        return test_support::run(request);
    }

    mutable int scripts = 0;
};

TEST(Readme, TheWalkthroughRunsAsWrittenAndLeavesOnlyTheSourcesAndTheDocument) {
    std::vector<std::string> blocks = walkthrough_blocks();
    ASSERT_GE(blocks.size(), 3u) << "no walkthrough in README.md";
    ASSERT_TRUE(holds(blocks.front(), "cmake --install build --prefix ~/textools")) << blocks.front();

    walkthrough_place place;
    run_result installed = place.bash(blocks.front(), false);
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    place.hand_over_home();

    // Before the last block, which removes the installation: what kpathsea
    // finds through ls-R alone, after fontsmith made the fonts; and what
    // typing the format's name does, with the kernel rule or without it.
    const std::string probe =
        "(cd ~ && echo \"probe: $(kpsewhich demofont.tfm) $(kpsewhich demofont.600pk)\")\n"
        "(cd ~/work; if said=$(tex story 2>&1 >/dev/null); then echo 'typed: 0'; else echo \"typed: $? $said\"; fi)\n";
    std::string script;
    for (std::size_t i = 1; i + 1 < blocks.size(); ++i) script += blocks[i];
    script += probe + blocks.back();
    // wipetree's one question: into the work directory fontsmith left empty.
    run_result walked = place.bash(script, true, "y");
    ASSERT_EQ(walked.status, 0) << walked.out << walked.err;

    const std::string& home = place.home;
    EXPECT_TRUE(holds(walked.out, "\n (preloaded base=mf ")) << walked.out;
    EXPECT_TRUE(holds(walked.out, "\n (preloaded format=tex ")) << walked.out;
    EXPECT_TRUE(holds(walked.out, "Output written on story.dvi (1 page")) << walked.out;
    EXPECT_TRUE(holds(test_support::read_file(home + "/work/story.log"), " (preloaded format=tex ")) << "story.log";
    EXPECT_TRUE(holds(walked.out, "\n" + home + "/texmf/fonts/pk/ljfour/demofont.600pk\ndemofont.600pk\n")) << walked.out;
    EXPECT_TRUE(holds(walked.out, "\nprobe: " + home + "/texmf/fonts/tfm/demofont.tfm " + home +
                                      "/texmf/fonts/pk/ljfour/demofont.600pk\n"))
        << walked.out;
    EXPECT_TRUE(holds(walked.err, home + "/texmf/fonts/tmp: recursively descend directory ? (y/n) \n")) << walked.err;
    EXPECT_EQ(walked.err.find("? (y/n)"), walked.err.rfind("? (y/n)")) << walked.err;
    EXPECT_TRUE(walked.out.ends_with("y")) << walked.out;
    if (fs::exists("/proc/sys/fs/binfmt_misc/texlauncher")) {
        EXPECT_TRUE(holds(walked.out, "\ntyped: 0\n")) << walked.out;
    } else {
        EXPECT_TRUE(holds(walked.out, "\ntyped: 126 ") &&
                    holds(walked.out, home + "/texbin/tex: cannot execute binary file: Exec format error\n"))
            << walked.out;
    }
    // No maker but fontsmith was tried, nothing was missing.
    EXPECT_FALSE(holds(walked.err, "No such file or directory")) << walked.err;
    EXPECT_FALSE(holds(walked.out + walked.err, "warning")) << walked.out << walked.err;

    const std::vector<std::string> left = {"sources",           "sources/demofont.mf", "sources/plain.mf",
                                           "sources/plain.tex", "work",                "work/story.dvi",
                                           "work/story.log",    "work/story.tex"};
    EXPECT_EQ(everything_below(home), left);
}

}  // namespace
