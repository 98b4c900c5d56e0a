// Preloaded into a program to make calls fail that fail for real only in
// conditions a test cannot set up:
//   FAIL_CHDIR=PREFIX      changing into a directory whose path begins with
//                          PREFIX fails with EACCES
//   FAIL_FCHDIR=yes        changing into an open directory fails with EACCES
//   FAIL_EXCLUSIVE=TEXT    creating a file exclusively whose path holds TEXT
//                          fails with EEXIST, as if every such name were taken
//   FAIL_FIRST_OPEN_SLOWLY=TEXT
//                          the first openat of each name that holds TEXT
//                          takes 20 ms and then fails with EMFILE, as on
//                          slow storage in a process out of descriptors; the
//                          next opens of that name go through
//   FAIL_REOPEN=TEXT       an openat of "..", or of a name that holds TEXT
//                          after its first, fails with EIO, as on storage
//                          that fails while a walk is under way
//   FAIL_READ_DIR=NAME     reading a directory named NAME fails with EIO after
//                          the first block, as on a failing disk
//   FAIL_LATER_WRITES=1    every write to standard output after the first
//                          fails with ENOSPC, as when the disk fills up
//   FAIL_UNLINK=TEXT       removing a file whose path holds TEXT fails with EIO
//   GONE_FIRST=TEXT        an entry whose name holds TEXT is removed (a file,
//                          or a directory once empty) just before the
//                          program opens or removes it, as by another program
//                          at work on the same tree; the call then meets the
//                          system's own answer
//   FAIL_RENAMEAT2=1       renameat2 fails with EINVAL, as on a file system
//                          that cannot rename without replacing
//   FAIL_GETRANDOM=1       getrandom fails with ENOSYS, as under a system
//                          call filter that does not know it
//   FAIL_WAITPID=1         waitpid fails with ECHILD, as when the system has
//                          reaped the child itself
//   MKDIRAT_OWNER=UID      a directory made with mkdirat is given to UID (and
//                          its group), as on a file system that gives new
//                          directories another owner (root squashed on NFS)
//   FAIL_CHILD_SETUP=NAME  the call NAME of a child's start (pipe2 or fork
//                          in the parent; setpgid, prctl or dup2 in the
//                          child) fails with ENOMEM, the child's after they
//                          did their work, so that a caller that does not
//                          read the result goes on as if it had not failed
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/random.h>
#include <sys/wait.h>
#include <thread>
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

bool fails_in_child_setup(const char* symbol) {
    const char* failing = std::getenv("FAIL_CHILD_SETUP");
    return failing != nullptr && std::strcmp(failing, symbol) == 0;
}

// `result` of the call `symbol`, or its failure when the setting names it.
int unless_child_setup_fails(const char* symbol, int result) {
    if (result != 0 || !fails_in_child_setup(symbol)) return result;
    errno = ENOMEM;
    return -1;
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

// Whether the setting makes this open of `name` fail: "..", or a name opened before.
bool fails_reopen(const char* name) {
    if (!is_set("FAIL_REOPEN")) return false;
    if (std::strcmp(name, "..") == 0) return true;
    if (!holds_setting(name, "FAIL_REOPEN")) return false;
    static std::mutex lock;
    static std::set<std::string> opened;
    std::lock_guard<std::mutex> held(lock);
    return !opened.insert(name).second;
}

// Whether this is the first open of `name` that the setting makes slow and fail.
bool first_slow_open(const char* name) {
    if (!holds_setting(name, "FAIL_FIRST_OPEN_SLOWLY")) return false;
    static std::mutex lock;
    static std::set<std::string> opened;
    std::lock_guard<std::mutex> held(lock);
    return opened.insert(name).second;
}

// Removes `path` at `dir_fd` first when the setting names it; a directory
// that still holds entries stays.
void remove_first(int dir_fd, const char* path, int flags) {
    if (!holds_setting(path, "GONE_FIRST")) return;
    int saved = errno;
    (void)real_call<int (*)(int, const char*, int)>("unlinkat")(dir_fd, path, flags);
    errno = saved;
}

int openat_unless_taken(const char* symbol, int dir_fd, const char* path, int flags, mode_t mode) {
    if (taken_by_setting(path, flags)) {
        errno = EEXIST;
        return -1;
    }
    if (fails_reopen(path)) {
        errno = EIO;
        return -1;
    }
    if (first_slow_open(path)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        errno = EMFILE;
        return -1;
    }
    remove_first(dir_fd, path, AT_REMOVEDIR);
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

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
    static std::atomic<bool> written_once{false};
    if (fd == STDOUT_FILENO && is_set("FAIL_LATER_WRITES") && written_once.exchange(true)) {
        errno = ENOSPC;
        return -1;
    }
    static auto real = real_call<ssize_t (*)(int, const void*, size_t)>("write");
    return real(fd, buffer, count);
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

extern "C" int unlinkat(int dir_fd, const char* path, int flags) {
    remove_first(dir_fd, path, flags);
    return real_call<int (*)(int, const char*, int)>("unlinkat")(dir_fd, path, flags);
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

extern "C" int mkdirat(int dir_fd, const char* path, mode_t mode) {
    int result = real_call<int (*)(int, const char*, mode_t)>("mkdirat")(dir_fd, path, mode);
    const char* owner = std::getenv("MKDIRAT_OWNER");
    if (result == 0 && owner != nullptr && *owner != '\0') {
        auto id = static_cast<uid_t>(std::strtoul(owner, nullptr, 10));
        (void)fchownat(dir_fd, path, id, id, AT_SYMLINK_NOFOLLOW);
    }
    return result;
}

extern "C" int pipe2(int ends[2], int flags) {
    if (fails_in_child_setup("pipe2")) {
        errno = ENOMEM;
        return -1;
    }
    return real_call<int (*)(int*, int)>("pipe2")(ends, flags);
}

extern "C" pid_t fork() {
    if (fails_in_child_setup("fork")) {
        errno = ENOMEM;
        return -1;
    }
    return real_call<pid_t (*)()>("fork")();
}

extern "C" int setpgid(pid_t process, pid_t group) {
    return unless_child_setup_fails("setpgid", real_call<int (*)(pid_t, pid_t)>("setpgid")(process, group));
}

extern "C" int prctl(int option, ...) {
    va_list args;
    va_start(args, option);
    unsigned long values[4];
    for (unsigned long& value : values) value = va_arg(args, unsigned long);
    va_end(args);
    using prctl_fn = int (*)(int, unsigned long, unsigned long, unsigned long, unsigned long);
    int result = real_call<prctl_fn>("prctl")(option, values[0], values[1], values[2], values[3]);
    return unless_child_setup_fails("prctl", result);
}

extern "C" int dup2(int from, int to) {
    int result = real_call<int (*)(int, int)>("dup2")(from, to);
    return result == to ? unless_child_setup_fails("dup2", 0) == 0 ? to : -1 : result;
}
