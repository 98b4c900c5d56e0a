// fontsmith's messages on a terminal: names taken from TEXMF, which anyone
// who sets the environment or texmf.cnf chooses, are shown escaped, so that
// no control byte of theirs reaches the terminal.
#include <gtest/gtest.h>

#include <regex>

#include "tests/fontsmith/smith_support.h"
#include "tests/support/terminal.h"

using namespace smith_test;
using test_support::terminal_session;

namespace {

// ESC and "[31m", which would turn the terminal's text red.
const std::string raw = "tree\x1b[31m";
const std::string shown = "tree\\x1b[31m";

struct message_case {
    const char* what;
    std::string texmf;  // "@" for the test's directory
    std::string file_in_tree, directory_in_tree;  // made in the tree first, when given
    std::map<std::string, std::string> env;
    std::string screen;  // "@" for the test's directory, XXXXXX for the run directory's own part
};

TEST(OnATerminal, NamesFromTexmfAreShownEscaped) {
    const message_case cases[] = {
        {"no tree can be written", "@/" + raw, "fonts", "", {},
         "No tree in TEXMF can be written: @/" + shown + " (@/" + shown + "/fonts: Not a directory)\r\n"},
        {"a tree marked !! without ls-R", "!!@/" + raw + ":@/" + raw, "", "", {},
         "TEXMF: !!@/" + shown + " passed over: kpathsea searches it through its ls-R alone, and it has none.\r\n"},
        {"a TFM file's place that is a directory", "@/" + raw, "", "fonts/tfm/cmr10.tfm", {},
         "@/" + shown + "/fonts/tfm/cmr10.tfm: Is a directory\r\n"},
        {"METAFONT's failure, its run's directory kept", "@/" + raw, "", "",
         {{"FAKE_MF_STATUS", "1"}, {"FONTSMITH_KEEP_FAILED", "1"}},
         "mf failed with status 1; what it left is in @/" + shown + "/fonts/tmp/fontsmith-XXXXXX\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installation install;
        const std::string root = install.tree.root;
        if (!c.file_in_tree.empty()) install.tree.write(raw + "/" + c.file_in_tree, "a file");
        if (!c.directory_in_tree.empty()) install.tree.make_dir(raw + "/" + c.directory_in_tree);
        // Standard output, which carries the font's path for kpathsea, is no
        // message: it goes elsewhere.
        names args = {"-c", "cd \"$0\" && exec \"$@\" >/dev/null", install.start, "env", "-i", "PATH=" + install.bin,
                      "TEXMFCNF=" + install.cnf, "FAKE_RECORD=" + install.record,
                      "TEXMF=" + std::regex_replace(c.texmf, std::regex("@"), root)};
        for (const auto& [name, value] : c.env) args.push_back(name + "=" + value);
        args.push_back(FONTSMITH);
        args.insert(args.end(), {"cmr10", "300", "300", "1", "ljfour"});
        terminal_session session("/bin/sh", args, {}, terminal_session::error_stream::terminal);
        (void)session.wait_exit();
        std::string expected = c.screen;
        for (std::size_t at; (at = expected.find('@')) != std::string::npos;) expected.replace(at, 1, root);
        EXPECT_EQ(std::regex_replace(session.screen, std::regex("fontsmith-[a-z0-9]{6}"), "fontsmith-XXXXXX"), expected);
    }
}

}  // namespace
