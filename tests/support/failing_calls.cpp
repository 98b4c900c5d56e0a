// Preloaded into a program to make calls fail that fail for real only in
// conditions a test cannot set up:
//   FAIL_CHDIR=PREFIX      changing into a directory whose path begins with
//                          PREFIX fails with EACCES
//   FAIL_FCHDIR=yes        changing into an open directory fails with EACCES
//   FAIL_EXCLUSIVE=TEXT    creating a file exclusively whose path holds TEXT
//                          fails with EEXIST, as if every such name were taken
//   FAIL_READ_DIR=NAME     reading a directory named NAME fails with EIO after
//                          the first block, as on a failing disk
//   FAIL_UNLINK=TEXT       removing a file whose path holds TEXT fails with EIO
//   FAIL_RENAMEAT2=1       renameat2 fails with EINVAL, as on a file system
//                          that cannot rename without replacing
//   FAIL_GETRANDOM=1       getrandom fails with ENOSYS, as under a system
//                          call filter that does not know it
//   FAIL_WAITPID=1         waitpid fails with ECHILD, as when the system has
//                          reaped the child itself
//   FAIL_SPAWN_SETUP=NAME  the posix_spawn setup call NAME does its work,
//                          then reports ENOMEM, so that a caller that does
//                          not read the result goes on as if it had not failed
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool begins_with_setting(const char* path, const char* variable) {
    const char* prefix = std::getenv(variable);
    return prefix != nullptr && *prefix != '\0' && std::strncmp(path, prefix, std::strlen(prefix)) == 0;
}

bool holds_setting(const char* path, const char* variable) {
    const char* text = std::getenv(variable);
    return text != nullptr && *text != '\0' && std::strstr(path, text) != nullptr;
}

bool is_set(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

template <typename function>
function real_call(const char* symbol) {
    return reinterpret_cast<function>(dlsym(RTLD_NEXT, symbol));
}

template <typename... argument>
int spawn_setup_call(const char* symbol, argument... args) {
    int result = real_call<int (*)(argument...)>(symbol)(args...);
    const char* failing = std::getenv("FAIL_SPAWN_SETUP");
    return result == 0 && failing != nullptr && std::strcmp(failing, symbol) == 0 ? ENOMEM : result;
}

using open_fn = int (*)(const char*, int, ...);
using openat_fn = int (*)(int, const char*, int, ...);

bool taken_by_setting(const char* path, int flags) {
    return (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) && holds_setting(path, "FAIL_EXCLUSIVE");
}

int open_unless_taken(const char* symbol, const char* path, int flags, mode_t mode) {
    if (taken_by_setting(path, flags)) {
        errno = EEXIST;
        return -1;
    }
    auto real = reinterpret_cast<open_fn>(dlsym(RTLD_NEXT, symbol));
    return real(path, flags, mode);
}

bool is_directory_named_in_setting(int fd, const char* variable) {
    const char* name = std::getenv(variable);
    if (name == nullptr || *name == '\0') return false;
    char target[4096];
    ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    return length > 0 && std::string(target, static_cast<size_t>(length)).ends_with(std::string("/") + name);
}

int openat_unless_taken(const char* symbol, int dir_fd, const char* path, int flags, mode_t mode) {
    if (taken_by_setting(path, flags)) {
        errno = EEXIST;
        return -1;
    }
    auto real = reinterpret_cast<openat_fn>(dlsym(RTLD_NEXT, symbol));
    return real(dir_fd, path, flags, mode);
}

mode_t mode_of(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" int chdir(const char* path) {
    if (begins_with_setting(path, "FAIL_CHDIR")) {
        errno = EACCES;
        return -1;
    }
    using chdir_fn = int (*)(const char*);
    static auto real = reinterpret_cast<chdir_fn>(dlsym(RTLD_NEXT, "chdir"));
    return real(path);
}

extern "C" int fchdir(int fd) {
    const char* setting = std::getenv("FAIL_FCHDIR");
    if (setting != nullptr && *setting != '\0') {
        errno = EACCES;
        return -1;
    }
    using fchdir_fn = int (*)(int);
    static auto real = reinterpret_cast<fchdir_fn>(dlsym(RTLD_NEXT, "fchdir"));
    return real(fd);
}

extern "C" int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    return open_unless_taken("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    return open_unless_taken("open64", path, flags, mode);
}

extern "C" ssize_t getdents64(int fd, void* buffer, size_t size) {
    if (is_directory_named_in_setting(fd, "FAIL_READ_DIR") && lseek(fd, 0, SEEK_CUR) != 0) {
        errno = EIO;
        return -1;
    }
    using getdents_fn = ssize_t (*)(int, void*, size_t);
    static auto real = reinterpret_cast<getdents_fn>(dlsym(RTLD_NEXT, "getdents64"));
    return real(fd, buffer, size);
}

extern "C" int openat(int dir_fd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    return openat_unless_taken("openat", dir_fd, path, flags, mode);
}

extern "C" int openat64(int dir_fd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    return openat_unless_taken("openat64", dir_fd, path, flags, mode);
}

extern "C" int unlink(const char* path) {
    if (holds_setting(path, "FAIL_UNLINK")) {
        errno = EIO;
        return -1;
    }
    return real_call<int (*)(const char*)>("unlink")(path);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    if (is_set("FAIL_RENAMEAT2")) {
        errno = EINVAL;
        return -1;
    }
    return real_call<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(from_dir, from, to_dir,
                                                                                            to, flags);
}

extern "C" ssize_t getrandom(void* buffer, size_t size, unsigned int flags) {
    if (is_set("FAIL_GETRANDOM")) {
        errno = ENOSYS;
        return -1;
    }
    return real_call<ssize_t (*)(void*, size_t, unsigned int)>("getrandom")(buffer, size, flags);
}

extern "C" pid_t waitpid(pid_t child, int* status, int options) {
    if (is_set("FAIL_WAITPID")) {
        errno = ECHILD;
        return -1;
    }
    return real_call<pid_t (*)(pid_t, int*, int)>("waitpid")(child, status, options);
}

extern "C" int posix_spawn_file_actions_init(posix_spawn_file_actions_t* actions) {
    return spawn_setup_call("posix_spawn_file_actions_init", actions);
}

extern "C" int posix_spawn_file_actions_addopen(posix_spawn_file_actions_t* actions, int target, const char* path,
                                                int flags, mode_t mode) {
    return spawn_setup_call("posix_spawn_file_actions_addopen", actions, target, path, flags, mode);
}

extern "C" int posix_spawn_file_actions_addtcsetpgrp_np(posix_spawn_file_actions_t* actions, int descriptor) {
    return spawn_setup_call("posix_spawn_file_actions_addtcsetpgrp_np", actions, descriptor);
}

extern "C" int posix_spawnattr_init(posix_spawnattr_t* attributes) {
    return spawn_setup_call("posix_spawnattr_init", attributes);
}

extern "C" int posix_spawnattr_setpgroup(posix_spawnattr_t* attributes, pid_t group) {
    return spawn_setup_call("posix_spawnattr_setpgroup", attributes, group);
}

extern "C" int posix_spawnattr_setsigdefault(posix_spawnattr_t* attributes, const sigset_t* set) {
    return spawn_setup_call("posix_spawnattr_setsigdefault", attributes, set);
}

extern "C" int posix_spawnattr_setsigmask(posix_spawnattr_t* attributes, const sigset_t* set) {
    return spawn_setup_call("posix_spawnattr_setsigmask", attributes, set);
}

extern "C" int posix_spawnattr_setflags(posix_spawnattr_t* attributes, short flags) {
    return spawn_setup_call("posix_spawnattr_setflags", attributes, flags);
}
