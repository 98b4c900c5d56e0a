// A stand-in for the ini and vir engines. It records how it was started in
// the file named by FAKE_RECORD, then behaves as FAKE_MODE says:
//   dump (or unset)  writes NAME.fmt (NAME.base after a .mf driver) and NAME.log, exits 0
//   fail             writes a partial format and the log, exits 1
//   no-dump          writes only the log and exits 0, like an engine whose input ended it early
//   killed           writes the log and kills itself with SIGKILL
//   signal-TERM, signal-HUP, signal-QUIT, signal-INT, signal-KILL,
//   signal-USR1, signal-USR2, signal-ALRM
//                    writes the log and a partial format, sends the signal to its
//                    parent, then (after SIGINT) interrupts itself as Ctrl-C would,
//                    or waits a second, notes "went on after the signal" in the
//                    record and finishes as dump does; the signal goes
//                    to the process FAKE_TARGET names instead when it is set
//   signal-both-TERM, signal-both-HUP, ...
//                    the same, but the engine also sends the signal to itself
//   flood            writes the log, then its standard output full until a
//                    signal ends it, as an engine would whose output is cut off
// Started with -fmt=NAME or -base=NAME, it is a vir engine asked to load
// that format: it records nothing, and when NAME.fmt (NAME.base) is one it
// wrote (it begins "format of") writes the log and exits 0, else exits 1.
// With FAKE_STARTED set, the first thing it does is to make that file.
// With FAKE_SAY set it first writes that text on standard output. With
// FAKE_PLANT set to a path it puts a small script there (in place of
// whatever was there), as a user might while the engine runs.
// The driver is the last argument + .tex (or .mf). NAME is the job name,
// -jobname=NAME or the driver's base name, in the directory given by
// -output-directory=DIR, else the current one. With FAKE_RENDEZVOUS set to a
// directory it first waits there until FAKE_PEERS engines have arrived.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string stack_limit() {
    struct rlimit limit {};
    getrlimit(RLIMIT_STACK, &limit);
    return limit.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_cur);
}

// The names in the directory of `launcher`, sorted, with random digits hidden.
std::string beside(const std::string& launcher) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(fs::path(launcher).parent_path(), ignored)) {
        std::string name = entry.path().filename().string();
        std::size_t tmp = name.find(".tmp");
        if (tmp != std::string::npos && name.size() == tmp + 9) name.replace(tmp + 4, 5, "XXXXX");
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : " ") + name;
    return list;
}

// Waits until `peers` engines have announced themselves in `directory`.
bool meet(const std::string& directory, std::size_t peers) {
    std::ofstream(directory + "/" + std::to_string(getpid())) << "here\n";
    for (int tries = 0; tries < 2000; ++tries) {
        auto entries = fs::directory_iterator(directory);
        if (static_cast<std::size_t>(std::distance(fs::begin(entries), fs::end(entries))) >= peers) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}


// The load of a format a vir engine is asked for; its exit status.
int load_format(const std::string& option, int argc, char** argv) {
    std::string name = option.substr(option.find('=') + 1);
    std::string format = read_whole(name + (option.rfind("-base=", 0) == 0 ? ".base" : ".fmt"));
    if (format.rfind("format of", 0) != 0) return 1;
    std::string job_name = "texput";
    std::string output_directory = ".";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("-jobname=", 0) == 0) job_name = arg.substr(9);
        if (arg.rfind("-output-directory=", 0) == 0) output_directory = arg.substr(18);
    }
    std::ofstream(output_directory + "/" + job_name + ".log") << "loaded\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("-fmt=", 0) == 0 || arg.rfind("-base=", 0) == 0) return load_format(arg, argc, argv);
    }
    if (const char* started = std::getenv("FAKE_STARTED")) std::ofstream(started) << getpid() << "\n";
    std::string job = argc > 1 ? argv[argc - 1] : "";
    std::string extension = fs::exists(job + ".mf") ? ".mf" : ".tex";
    std::string job_name = fs::path(job).filename().string();
    std::string output_directory = ".";
    for (int i = 1; i < argc - 1; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("-jobname=", 0) == 0) job_name = arg.substr(9);
        if (arg.rfind("-output-directory=", 0) == 0) output_directory = arg.substr(18);
    }
    std::string output = output_directory + "/" + job_name;
    std::string driver = read_whole(job + extension);
    std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};

    std::ostringstream record;
    record << "argv0=" << argv[0] << "\n";
    for (int i = 1; i < argc; ++i) record << "arg" << i << "=" << argv[i] << "\n";
    record << "cwd=" << fs::current_path().string() << "\n";
    record << "stdin=" << input << "\n";
    record << "TEXINPUTS=" << env_or("TEXINPUTS", "(unset)") << "\n";
    record << "MFINPUTS=" << env_or("MFINPUTS", "(unset)") << "\n";
    record << "stack=" << stack_limit() << "\n";
    record << "beside the launcher=" << beside(argv[0]) << "\n";
    // The launcher that started it, named by argv[0], points at the image running now.
    std::string launcher = read_whole(argv[0]);
    if (launcher.size() >= 2048) record << "launcher image=" << launcher.substr(556, 8).c_str() << "\n";
    record << "driver " << job << extension << ":\n" << driver;
    std::ofstream(env_or("FAKE_RECORD", "/dev/null"), std::ios::app) << record.str();

    std::string rendezvous = env_or("FAKE_RENDEZVOUS", "");
    if (!rendezvous.empty() && !meet(rendezvous, std::stoul(env_or("FAKE_PEERS", "2")))) return 3;

    std::cout << env_or("FAKE_SAY", "") << std::flush;
    std::string plant = env_or("FAKE_PLANT", "");
    if (!plant.empty()) {
        std::error_code ignored;
        fs::remove(plant, ignored);
        std::ofstream(plant) << "#!/bin/sh\necho mine\n";
    }
    std::string mode = env_or("FAKE_MODE", "dump");
    std::string format = output + (extension == ".mf" ? ".base" : ".fmt");
    std::ofstream(output + ".log") << "log of " << driver;
    if (mode == "killed") raise(SIGKILL);
    if (mode == "flood") {
        for (;;) std::cout << "a line of the engine's output\n" << std::flush;
    }
    if (mode.rfind("signal-", 0) == 0) {
        std::ofstream(format) << "partial";
        bool both = mode.rfind("signal-both-", 0) == 0;
        const std::string name = mode.substr(both ? 12 : 7);
        int signal_number = name == "TERM"   ? SIGTERM
                            : name == "HUP"  ? SIGHUP
                            : name == "QUIT" ? SIGQUIT
                            : name == "INT"  ? SIGINT
                            : name == "USR1" ? SIGUSR1
                            : name == "USR2" ? SIGUSR2
                            : name == "ALRM" ? SIGALRM
                                             : SIGKILL;
        std::string target = env_or("FAKE_TARGET", "");
        kill(target.empty() ? getppid() : std::stoi(target), signal_number);
        if (both || signal_number == SIGINT) raise(signal_number);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::ofstream(env_or("FAKE_RECORD", "/dev/null"), std::ios::app) << "went on after the signal\n";
    }
    if (mode == "fail") {
        std::ofstream(format) << "partial";
        return 1;
    }
    if (mode == "no-dump") return 0;
    std::ofstream(format) << "format of " << driver;
    return 0;
}
