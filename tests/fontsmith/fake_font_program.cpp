// A stand-in for METAFONT and the GF-to-PK converter, by the name it is
// started under (mf or gftopk). It appends to the file named by FAKE_RECORD
// how it was started: argv, current directory, where its standard streams
// lead, MAKETEX_MODE and whether SIGINT is at its default. It writes noise on
// its standard output and error, then:
//   mf      parses "\mode:=M;mag:=G;input F" and writes each name of
//           FAKE_MF_WRITES (default: F.log, F.tfm and F.300gf, F's base
//           name), then exits with FAKE_MF_STATUS (default 0);
//   gftopk  writes its second argument from its first, unless
//           FAKE_GFTOPK_WRITES is "no", then exits with FAKE_GFTOPK_STATUS.
// A file's bytes are "<name> of <F>\n" repeated to FAKE_SIZE bytes (default
// 100). With FAKE_RENDEZVOUS set to a directory it first waits there until
// FAKE_PEERS programs of its name have arrived. It lifts its file size limit
// to the hard one, so that a limit set for fontsmith alone binds fontsmith.
// With FAKE_INTERRUPT set, mf then interrupts its parent and itself, as
// Ctrl-C at the terminal does; set to "parent", only its parent, and it ends
// with its status as the real one does after its own interrupt handling; with
// FAKE_TERMINATE set it sends its parent the terminate signal (the process
// FAKE_TARGET names, when set); set to "linger", it first writes its process
// id into the file FAKE_PID_FILE and afterwards goes on for 20 seconds before
// it ends, as a program would that nobody stopped. FAKE_SIGNAL names another
// signal to send (HUP, QUIT, KILL, USR1, USR2, ALRM, INT), FAKE_SIGNAL_FROM the program that sends it
// (gftopk, after it wrote the PK file; mf by default).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

std::string stream_kind(int fd) {
    struct stat st {}, null {};
    if (fstat(fd, &st) != 0) return "closed";
    if (stat("/dev/null", &null) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == null.st_rdev) return "null";
    return "other";
}

std::string interrupt_disposition() {
    struct sigaction action {};
    sigaction(SIGINT, nullptr, &action);
    return action.sa_handler == SIG_DFL ? "default" : action.sa_handler == SIG_IGN ? "ignored" : "caught";
}

bool meet(const std::string& directory, const std::string& program, std::size_t peers) {
    std::ofstream(directory + "/" + program + "." + std::to_string(getpid())) << "here\n";
    for (int tries = 0; tries < 2000; ++tries) {
        std::size_t arrived = 0;
        for (const auto& entry : fs::directory_iterator(directory)) {
            arrived += entry.path().filename().string().rfind(program + ".", 0) == 0;
        }
        if (arrived >= peers) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void write_made(const std::string& name, const std::string& font) {
    std::string unit = fs::path(name).filename().string() + " of " + font + "\n";
    std::size_t size = std::stoul(env_or("FAKE_SIZE", "100"));
    std::string bytes;
    while (bytes.size() < size) bytes += unit;
    bytes.resize(size);
    std::ofstream(name, std::ios::binary) << bytes;
}

// What FAKE_TERMINATE asks of `program`.
void terminate_parent(const std::string& program) {
    if (std::getenv("FAKE_TERMINATE") == nullptr || env_or("FAKE_SIGNAL_FROM", "mf") != program) return;
    bool linger = env_or("FAKE_TERMINATE", "") == "linger";
    if (linger) std::ofstream(env_or("FAKE_PID_FILE", "/dev/null")) << getpid() << "\n";
    std::string target = env_or("FAKE_TARGET", "");
    std::string name = env_or("FAKE_SIGNAL", "TERM");
    const std::pair<const char*, int> signals[] = {{"HUP", SIGHUP},   {"QUIT", SIGQUIT}, {"KILL", SIGKILL},
                                                   {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"ALRM", SIGALRM},
                                                   {"INT", SIGINT}};
    int signal_number = SIGTERM;
    for (const auto& [known, number] : signals) {
        if (name == known) signal_number = number;
    }
    kill(target.empty() ? getppid() : std::stoi(target), signal_number);
    if (linger) std::this_thread::sleep_for(std::chrono::seconds(20));
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

}  // namespace

int main(int argc, char** argv) {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::string program = fs::path(argv[0]).filename().string();
    std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};

    std::ostringstream record;
    record << program << " argv0=" << argv[0] << "\n";
    for (int i = 1; i < argc; ++i) record << program << " arg" << i << "=" << argv[i] << "\n";
    record << program << " cwd=" << fs::current_path().string() << "\n";
    record << program << " streams=" << stream_kind(0) << " " << stream_kind(1) << " " << stream_kind(2)
           << " stdin=\"" << input << "\"\n";
    record << program << " MAKETEX_MODE=" << env_or("MAKETEX_MODE", "(unset)") << "\n";
    record << program << " SIGINT=" << interrupt_disposition() << "\n";
    std::ofstream(env_or("FAKE_RECORD", "/dev/null"), std::ios::app) << record.str();
    std::cout << program << " noise on standard output" << std::endl;
    std::cerr << program << " noise on standard error" << std::endl;

    std::string rendezvous = env_or("FAKE_RENDEZVOUS", "");
    if (!rendezvous.empty() && !meet(rendezvous, program, std::stoul(env_or("FAKE_PEERS", "2")))) return 3;

    if (program == "gftopk") {
        if (argc != 3) return 2;
        std::string font = fs::path(argv[1]).stem().string();
        if (env_or("FAKE_GFTOPK_WRITES", "yes") != "no") write_made(argv[2], font);
        terminate_parent(program);
        return std::stoi(env_or("FAKE_GFTOPK_STATUS", "0"));
    }
    std::string command = argc > 1 ? argv[1] : "";
    std::size_t input_at = command.rfind("input ");
    std::string font = input_at == std::string::npos ? "" : fs::path(command.substr(input_at + 6)).filename().string();
    const char* writes = std::getenv("FAKE_MF_WRITES");
    std::vector<std::string> made =
        writes != nullptr ? words(writes) : std::vector<std::string>{font + ".log", font + ".tfm", font + ".300gf"};
    for (const std::string& name : made) write_made(name, font);
    if (std::getenv("FAKE_INTERRUPT") != nullptr) {
        kill(getppid(), SIGINT);
        if (env_or("FAKE_INTERRUPT", "") != "parent") raise(SIGINT);
    }
    terminate_parent(program);
    return std::stoi(env_or("FAKE_MF_STATUS", "0"));
}
