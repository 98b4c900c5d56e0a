/*
 * Runs the latency file system as a child process and ties its mount to the lifetime of one
 * object. The constructor forks the daemon, then polls the kernel's mount table until the mount
 * point shows up, the child ends or ten seconds pass. A failure is left as text in why_not, which
 * mounted() reads, so callers must ask before they use the directory. The destructor ends the
 * child and detaches whatever is still mounted.
 */
#include "tests/support/latency_fs.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace test_support {

namespace {

// The path must be spelled as the kernel lists it, since the comparison is plain text.
bool is_mount_point(const std::string& path) {
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string field;
        // The mount point is the fifth field of a mountinfo line; the loop leaves that one in
        // field.
        for (int k = 0; k < 5 && fields >> field; ++k) {
        }
        if (field == path) return true;
    }
    return false;
}

// Skips leading empty lines; a missing or blank file gives an empty string.
std::string first_line_of(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line) && line.empty()) {
    }
    return line;
}

// Whether the child ended within `limit`; reaps it then.
bool ended_within(pid_t child, std::chrono::milliseconds limit, int& status) {
    auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pid_t done = waitpid(child, &status, WNOHANG);
        // An error other than EINTR, such as no such child, also counts as ended, and status is
        // then not filled in.
        if (done == child || (done < 0 && errno != EINTR)) return true;
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

latency_mount::latency_mount(const std::string& latencyfs, const std::string& directory,
                             const std::string& mount_point_path, double delay_ms)
    : mount_point(mount_point_path) {
    if (latencyfs.empty()) {
        why_not = "latency file system not mounted: not built (libfuse3 was not found)";
        return;
    }
    if (access("/dev/fuse", F_OK) != 0) {
        why_not = "latency file system not mounted: no /dev/fuse";
        return;
    }
    const std::string log = mount_point + ".log";
    std::vector<std::string> texts{latencyfs, "--delay", std::to_string(delay_ms), directory, mount_point};
    std::vector<char*> argv;
    // argv points into texts, which must not grow or change from here until execv.
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int none = open("/dev/null", O_RDONLY);
        if (out < 0 || none < 0) _exit(126);
        dup2(none, 0);
        dup2(out, 1);
        dup2(out, 2);
        execv(argv[0], argv.data());
        // With nothing in the log, this code reaches why_not as "latencyfs ended with status 127".
        _exit(127);
    }
    if (child < 0) {
        why_not = "latency file system not mounted: fork failed";
        return;
    }
    daemon = child;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!is_mount_point(mount_point)) {
        int status = 0;
        // The daemon has to stay in the foreground: if the process forked here exits before the
        // mount appears, that counts as failure.
        if (waitpid(daemon, &status, WNOHANG) == daemon) {
            // The child is reaped, so its id may be reused; -1 keeps the destructor from
            // signalling it.
            daemon = -1;
            std::string reason = first_line_of(log);
            if (reason.empty()) reason = "latencyfs ended with status " + std::to_string(WEXITSTATUS(status));
            why_not = "latency file system not mounted: " + reason;
            return;
        }
        if (std::chrono::steady_clock::now() > give_up) {
            // daemon stays set here, so the destructor still ends the slow child.
            why_not = "latency file system not mounted within 10 s";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

latency_mount::~latency_mount() {
    if (daemon > 0) {
        int status = 0;
        kill(daemon, SIGTERM);
        if (!ended_within(daemon, std::chrono::seconds(10), status)) {
            kill(daemon, SIGKILL);
            ended_within(daemon, std::chrono::seconds(10), status);
        }
    }
    // A daemon that died without unmounting leaves a dead mount behind.
    if (is_mount_point(mount_point)) umount2(mount_point.c_str(), MNT_DETACH);
}

}  // namespace test_support
