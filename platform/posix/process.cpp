// Spawn-and-wait on POSIX.
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

bool is_runnable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file to run: the name as given, or the first match in the current
// directory and then along PATH. Empty when there is none.
std::string locate(std::string_view program, command_lookup lookup) {
    std::string native = native_path(program);
    if (lookup == command_lookup::none || native.find('/') != std::string::npos) return native;
    if (is_runnable(native)) return "./" + native;
    std::optional<std::string> path = get_env("PATH");
    if (!path) return {};
    std::string_view rest = *path;
    while (!rest.empty()) {
        std::size_t end = rest.find(list_separator);
        std::string_view element = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (element.empty()) continue;
        std::string candidate = native_path(element) + "/" + native;
        if (is_runnable(candidate)) return candidate;
    }
    return {};
}

int redirect(posix_spawn_file_actions_t& actions, int target, const std::string& path) {
    if (path.empty()) return 0;
    int flags = target == STDIN_FILENO ? O_RDONLY : (O_WRONLY | O_CREAT | O_TRUNC);
    return posix_spawn_file_actions_addopen(&actions, target, native_path(path).c_str(), flags, 0666);
}

int wait_for(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

int spawn_and_wait(std::string_view program, const std::vector<std::string>& args, command_lookup lookup,
                   const child_streams& streams) {
    std::string file = locate(program, lookup);
    if (file.empty()) {
        errno = ENOENT;
        return -1;
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child gets the interrupt signal back even while we ignore it.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    int result = -1;
    pid_t child = 0;
    if (redirect(actions, STDIN_FILENO, streams.input) == 0 && redirect(actions, STDOUT_FILENO, streams.output) == 0 &&
        redirect(actions, STDERR_FILENO, streams.error) == 0) {
        int failed = ::posix_spawn(&child, file.c_str(), &actions, &attributes, argv.data(), environ);
        if (failed == 0) {
            result = wait_for(child);
        } else {
            errno = failed;
        }
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

}  // namespace platform
