// Preloaded into a program to make calls fail that fail for real only in
// conditions a test cannot set up:
//   FAIL_CHDIR=PREFIX      changing into a directory whose path begins with
//                          PREFIX fails with EACCES
//   FAIL_FCHDIR=yes        changing into an open directory fails with EACCES
//   FAIL_EXCLUSIVE=TEXT    creating a file exclusively whose path holds TEXT
//                          fails with EEXIST, as if every such name were taken
//   FAIL_READ_DIR=NAME     reading a directory named NAME fails with EIO after
//                          the first block, as on a failing disk
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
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
