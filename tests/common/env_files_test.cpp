// The environment files as a program's start-up applies them: the DJGPP file,
// then the TEXENV file, through a probe that prints the variables it is given.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "tests/support/process.h"
#include "tests/support/temp_tree.h"

using namespace std::string_literals;
using test_support::run;
using test_support::run_request;
using test_support::temp_tree;
using test_support::unprivileged_copy;

namespace {

using names = std::vector<std::string>;
using variables = std::map<std::string, std::string>;

struct outcome {
    std::string out;
    std::string err;
    int status = 0;
    bool operator==(const outcome&) const = default;
};
std::ostream& operator<<(std::ostream& stream, const outcome& value) {
    return stream << "{out=\"" << value.out << "\", err=\"" << value.err << "\", status=" << value.status << "}";
}

// '@' in a value stands for the tree's root.
std::string rooted(std::string text, const temp_tree& tree) {
    // The search goes on behind the inserted root, so an '@' in the root's own path is not
    // replaced in turn, which would never end.
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + tree.root.size())) {
        text.replace(at, 1, tree.root);
    }
    return text;
}

// Runs `probe` as `argv0` with nothing in its environment but `env`,
// printing the `shown` variables.
outcome show(const temp_tree& tree, const variables& env, const names& shown,
             const std::string& argv0 = "c:/tex/bin/prog.exe", const char* probe = SHOW_ENV) {
    run_request request;
    request.program = probe;
    // The section is picked by this name and not by the file that runs, so one probe can stand for
    // differently named programs.
    request.argv0 = argv0;
    request.args = shown;
    // Otherwise a DJGPP, TEXENV or LFN set where the tests are run could change the results.
    request.clear_env = true;
    for (const auto& [name, value] : env) request.set_env[name] = rooted(value, tree);
    request.cwd = tree.root;
    auto result = run(request);
    return {result.out, result.err, result.status};
}

// One start of the probe. It prints NAME=value for a variable that is set, even to nothing, and
// the bare NAME for one that is not, so E= and E are different outcomes. '@' is replaced in files
// and env but not in out, so no case can expect the tree's root in a value.
struct file_case {
    const char* what;
    std::map<std::string, std::string> files;  // below the tree's root
    variables env;
    names shown;
    std::string out;
};

// Most cases read one file named by DJGPP.
const std::string dj = "dj.env";
// The key is const so that the pair has the map's own element type and can stand in a list of
// variables as it is.
const std::pair<const std::string, std::string> djgpp{"DJGPP", "@/dj.env"};
const std::pair<const std::string, std::string> texenv{"TEXENV", "@/tex.env"};

const file_case file_cases[] = {
    {"PATH prefixed, and TEXENV set in the DJGPP file is read next",
     {{dj, "PATH=c:/djgpp/bin;%PATH%\nTEXENV=@/tex.env\n"}, {"tex.env", "FROM_TEXENV=yes\n"}},
     {djgpp, {"PATH", "/usr/bin"}},
     {"PATH", "FROM_TEXENV"},
     "PATH=c:/djgpp/bin;/usr/bin\nFROM_TEXENV=yes\n"},
    {"later lines see earlier assignments", {{dj, "A=x\nB=%A%y\n"}}, {djgpp}, {"A", "B"}, "A=x\nB=xy\n"},
    {"a later assignment replaces an earlier one", {{dj, "A=1\nA=2\n"}}, {djgpp}, {"A"}, "A=2\n"},
    {"the TEXENV file has the last word, and sees the DJGPP file's work",
     {{dj, "A=dj\nB=dj\n"}, {"tex.env", "A=tex\nC=%B%+tex\n"}},
     {djgpp, texenv},
     {"A", "B", "C"},
     "A=tex\nB=dj\nC=dj+tex\n"},
    {"the program's section overrides the general part; other sections do not apply",
     {{dj, "A=general\nB=general\n[prog]\nA=section\n[other]\nB=other\n"}},
     {djgpp},
     {"A", "B"},
     "A=section\nB=general\n"},
    {"+ leaves an existing variable alone", {{dj, "+TEXMF=c:/texmf\n"}}, {djgpp, {"TEXMF", "/mine"}}, {"TEXMF"},
     "TEXMF=/mine\n"},
    {"+ sets a missing one", {{dj, "+TEXMF=c:/texmf\n"}}, {djgpp}, {"TEXMF"}, "TEXMF=c:/texmf\n"},
    {"+ counts an empty variable as existing", {{dj, "+E=set\n"}}, {djgpp, {"E", ""}}, {"E"}, "E=\n"},
    {"NAME= and an expansion to nothing remove the variable", {{dj, "A=\nB=%UNSET%\n"}},
     {djgpp, {"A", "a"}, {"B", "b"}}, {"A", "B"}, "A\nB\n"},
    {"%% is one percent sign", {{dj, "A=100%%\nB=%%PATH%%\n"}}, {djgpp, {"PATH", "/p"}}, {"A", "B"},
     "A=100%\nB=%PATH%\n"},
    {"directory part, slashes and case",
     {{dj, "A=%:COMSPEC%\nB=%:/COMSPEC%\nC=%>:COMSPEC%\nD=%<COMSPEC%\nE=%<>COMSPEC%\nF=%/\\MIXED%\nG=%\\MIXED%\n"}},
     {djgpp, {"COMSPEC", "C:\\DOS\\COMMAND.COM"}, {"MIXED", "a/b\\c"}},
     {"A", "B", "C", "D", "E", "F", "G"},
     "A=C:\\DOS\nB=C:/DOS\nC=c:\\dos\nD=C:\\DOS\\COMMAND.COM\nE=c:\\dos\\command.com\nF=a\\b\\c\nG=a\\b\\c\n"},
    {"the directory cut at the last separator of any kind, and of a value without one",
     {{dj, "A=[%:V%]\nB=[%:W%]\nC=[%:NONE%]\n"}},
     {djgpp, {"V", "c:name"}, {"W", "a/b\\c:d"}, {"NONE", "plain"}},
     {"A", "B", "C"},
     "A=[c]\nB=[a/b\\c]\nC=[]\n"},
    {"; after a variable that exists, even empty; nothing after one that does not",
     {{dj, "A=%;X%\nB=%;EMPTY%\nC=[%;UNSET%]\nD=%:;X%\n"}},
     {djgpp, {"X", "c:/x/y"}, {"EMPTY", ""}},
     {"A", "B", "C", "D"},
     "A=c:/x/y;\nB=;\nC=[]\nD=c:/x;\n"},
    {"a reference closed by the end of the line, and a lone % at the end",
     {{dj, "A=%PATH\nB=x%\nC=x%;\nD=x%:%y\n"}},
     {djgpp, {"PATH", "/bin"}},
     {"A", "B", "C", "D"},
     "A=/bin\nB=x\nC=x\nD=xy\n"},
    {"headers are compared whole and exactly",
     {{dj, "[Prog]\nA=capital\n[prog] \nB=blank\n[prog.exe]\nC=suffix\n[prog]\nD=yes\n"}},
     {djgpp},
     {"A", "B", "C", "D"},
     "A\nB\nC\nD=yes\n"},
    {"a section may appear twice", {{dj, "[prog]\nA=1\n[other]\nA=2\n[prog]\nB=3\n"}}, {djgpp}, {"A", "B"},
     "A=1\nB=3\n"},
    {"nothing is trimmed: a blank starts a name, and NAME and VALUE keep theirs",
     {{dj, " #A=1\nMY VAR = x \n#B=2\n"}},
     {djgpp},
     {" #A", "MY VAR ", "#B"},
     " #A=1\nMY VAR = x \n#B\n"},
    {"a value keeps every '=' after the first, and a line without one is passed over",
     {{dj, "A=b=c\nno assignment here\nB=2\n"}},
     {djgpp},
     {"A", "B"},
     "A=b=c\nB=2\n"},
    {"CR, LF and CR LF end lines; the last line needs no line end",
     {{dj, "A=1\rB=2\r\nC=3\n\n\r\nD=4"}},
     {djgpp},
     {"A", "B", "C", "D"},
     "A=1\nB=2\nC=3\nD=4\n"},
    {"a NUL byte ends the file at its line", {{dj, "A=1\nB=2\0tail\nC=3\n"s}}, {djgpp}, {"A", "B", "C"},
     "A=1\nB\nC\n"},
    {"Ctrl-Z and other bytes are ordinary", {{dj, "A=x\x1ay\xe9\n"}}, {djgpp}, {"A"}, "A=x\x1ay\xe9\n"},
    {"an empty file changes nothing", {{dj, ""}}, {djgpp, {"A", "a"}}, {"A"}, "A=a\n"},
    {"a missing DJGPP file does not stop the TEXENV file", {{"tex.env", "A=tex\n"}}, {djgpp, texenv}, {"A"},
     "A=tex\n"},
    {"DJGPP naming a directory is passed over", {{"dir/x", ""}, {"tex.env", "A=tex\n"}},
     {{"DJGPP", "@/dir"}, texenv}, {"A"}, "A=tex\n"},
    {"a file name with backslashes", {{"sub/dj.env", "A=found\n"}}, {{"DJGPP", "@\\sub\\dj.env"}}, {"A"},
     "A=found\n"},
    {"an expansion longer than the file", {{dj, "A=%L%%L%\n"}}, {djgpp, {"L", std::string(3000, 'l')}}, {"A"},
     "A=" + std::string(6000, 'l') + "\n"},
    {"an entry too long for any child process to be started with is passed over",
     {{dj, "A=small\nA=%BIG%%BIG%\nB=%BIG%\n"}},
     {djgpp, {"BIG", std::string(70000, 'b')}},
     {"A", "B"},
     "A=small\nB=" + std::string(70000, 'b') + "\n"},
};

TEST(EnvFiles, EdgeCases) {
    for (const auto& c : file_cases) {
        SCOPED_TRACE(c.what);
        temp_tree tree;
        for (const auto& [name, bytes] : c.files) tree.write(name, rooted(bytes, tree));
        // Files that are passed over are passed over silently: stderr must be empty and the status
        // 0. The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(show(tree, c.env, c.shown), (outcome{c.out, "", 0}));
    }
}

TEST(EnvFiles, DoublingStopsAtTheLongestEntryAChildCanBeGiven) {
    temp_tree tree;
    std::string doubling = "A=x\n";
    // Each line doubles A, so n lines give 2^n bytes. The 16th reaches 65536; the 17th would need
    // 131072 and is passed over, as are the 23 after it, which try the same again. Without a
    // limit, 40 lines would ask for 2^40 bytes.
    for (int i = 0; i < 40; ++i) doubling += "A=%A%%A%\n";
    tree.write(dj, doubling);
    // "A=" + 2^16 bytes + NUL fits; twice that does not.
    EXPECT_EQ(show(tree, {djgpp}, {"A"}), (outcome{"A=" + std::string(65536, 'x') + "\n", "", 0}));
}

// The section is the base name, cut at its first dot and put in lower case: c:prog.exe.old loses
// c: and then .exe.old, which leaves prog. The dot in d.x/prog belongs to the directory and does
// not count. An empty argv0 looks for the header [].
TEST(EnvFiles, SectionComesFromTheNameTheProgramWasStartedUnder) {
    const std::string long_name(150, 'n');
    struct section_case {
        std::string argv0;
        std::string header;
    };
    const section_case cases[] = {
        {"c:/tex/bin/prog.exe", "[prog]"},
        {"/usr/bin/MakeTeXTFM", "[maketextfm]"},
        {"C:\\TEX\\BIN\\BAKEMF.EXE", "[bakemf]"},
        {"c:prog.exe.old", "[prog]"},
        {"d.x/prog", "[prog]"},
        {"", "[]"},
        {"/bin/" + long_name, "[" + long_name + "]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv0);
        temp_tree tree;
        // A header cut to 117 characters must not match a longer name.
        tree.write(dj, std::string("[").append(long_name, 0, 117) + "]\nWRONG=cut\n" + c.header + "\nHIT=yes\n");
        EXPECT_EQ(show(tree, {djgpp}, {"HIT", "WRONG"}, c.argv0), (outcome{"HIT=yes\nWRONG\n", "", 0}));
    }
}

TEST(EnvFiles, LongFileNamesAreDecidedBeforeTheFilesAreRead) {
    temp_tree tree;
    tree.write(dj, "LFN=n\n");
    // long-file-names is no variable: the probe answers it with the decision made at start-up.
    // run_program makes that decision before the environment loader runs, so the file's LFN=n
    // reaches the environment but comes too late to change the yes.
    EXPECT_EQ(show(tree, {djgpp}, {"LFN", "long-file-names"}), (outcome{"LFN=n\nlong-file-names=yes\n", "", 0}));
    EXPECT_EQ(show(tree, {djgpp, {"LFN", "y"}}, {"LFN", "long-file-names"}),
              (outcome{"LFN=n\nlong-file-names=yes\n", "", 0}));
    EXPECT_EQ(show(tree, {{"LFN", "N"}}, {"long-file-names"}), (outcome{"long-file-names=no\n", "", 0}));
}

TEST(EnvFiles, OtherProgramsReadTheDjgppFileAlone) {
    temp_tree tree;
    // The DJGPP file points TEXENV at a file that exists, so B stays unset only if the probe does
    // not read it.
    tree.write(dj, "A=dj\nTEXENV=@/tex.env\n");
    tree.write("tex.env", "B=tex\n");
    EXPECT_EQ(show(tree, {djgpp}, {"A", "B"}, "prog", SHOW_ENV_DJGPP_ONLY), (outcome{"A=dj\nB\n", "", 0}));
}

// A FIFO named by DJGPP is passed over at once. Were the loader to wait for a
// writer, the watchdog would turn up as one long after a sound run has ended.
TEST(EnvFiles, AFifoIsPassedOverWithoutWaiting) {
    temp_tree tree;
    const std::string fifo = tree.path("fifo");
    // Checked before the thread starts, as a failed ASSERT returns from the test, and a thread
    // still joinable would then end the whole process.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    tree.write("tex.env", "A=tex\n");
    std::atomic<bool> done{false};
    std::atomic<bool> had_to_unblock{false};
    std::thread watchdog([&] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Opening a FIFO for writing with O_NONBLOCK fails while nobody has it open for reading.
        // Success therefore means that the loader has opened it, and until then the attempt is
        // repeated.
        while (!done) {
            int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                had_to_unblock = true;
                (void)!write(fd, "A=fifo\n", 7);
                // Closing gives the reader its end of file, so the probe can finish and the test
                // fails instead of hanging.
                close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    auto result = show(tree, {{"DJGPP", "@/fifo"}, texenv}, {"A"});
    // Has to come before the join, since the watchdog's loops end on it.
    done = true;
    watchdog.join();
    EXPECT_EQ(result, (outcome{"A=tex\n", "", 0}));
    // The output alone would not tell: after A=fifo from the FIFO, the TEXENV file would still set
    // A to tex.
    EXPECT_FALSE(had_to_unblock);
}

// Root reads every file, so the probe runs as an unprivileged user there.
TEST(EnvFiles, AnUnreadableFileIsPassedOver) {
    temp_tree tree;
    ASSERT_EQ(chmod(tree.root.c_str(), 0755), 0);
    tree.write(dj, "A=dj\n");
    tree.write("tex.env", "B=tex\n");
    // Mode 0 shuts the owner out too, while 0644 opens the TEXENV file whatever the umask was, so
    // only the first is unreadable.
    ASSERT_EQ(chmod(tree.path(dj).c_str(), 0), 0);
    ASSERT_EQ(chmod(tree.path("tex.env").c_str(), 0644), 0);

    run_request request;
    request.program = unprivileged_copy(SHOW_ENV, tree.root);
    request.unprivileged = true;
    request.args = {"A", "B"};
    request.clear_env = true;
    request.set_env = {{"DJGPP", tree.path(dj)}, {"TEXENV", tree.path("tex.env")}};
    auto result = run(request);
    EXPECT_EQ((outcome{result.out, result.err, result.status}), (outcome{"A\nB=tex\n", "", 0}));
}

}  // namespace
