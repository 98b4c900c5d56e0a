// latencyfs: a directory shown through FUSE with a delay on every metadata
// round trip, standing in for a tree on network storage.
//
//   latencyfs [--delay MS] [--threads N] DIRECTORY MOUNTPOINT
//
// Every request that a network file system would send to its server waits
// MS milliseconds (default 1) before it is answered: lookups and getattr,
// opendir and readdir, open and create, mkdir, unlink, rmdir, rename, link,
// symlink, readlink, chmod, chown, truncate, utimens, statfs. Reads and
// writes of file data, and closing, are not delayed. Requests are answered
// by up to N threads (default 1024), so many can wait at once, as on a
// server. Directory entries carry their type (d_type), not their attributes.
//
// The file system stays in the foreground and ends, unmounting itself, on
// SIGTERM, SIGINT or SIGHUP, and when the process that started it ends. It is
// mounted with allow_other and default_permissions: the kernel checks each
// caller's permissions from the modes and owners in DIRECTORY, which makes
// sense when the daemon runs as root; what a caller creates is given to the
// caller then.
#define FUSE_USE_VERSION 312

#include <fuse.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

int backing = -1;             // the directory shown
struct timespec delay = {0, 1000000};
bool give_to_caller = false;  // running as root: new entries belong to whoever made them

void round_trip() {
    if (delay.tv_sec == 0 && delay.tv_nsec == 0) return;
    struct timespec left = delay;
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

int failed() { return -errno; }

// Paths come from the kernel as "/a/b/c". They are resolved below the
// backing directory without following any link on the way, so that a
// directory swapped for a link in DIRECTORY behind the kernel's back cannot
// lead outside it.
int open_beneath(const std::string& relative, int flags) {
    struct open_how how {};
    how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(syscall(SYS_openat2, backing, relative.c_str(), &how, sizeof how));
}

// The directory holding the last component of a path, and that component.
struct place {
    int dir = -1;
    std::string name;
    bool owned = false;
    place() = default;
    place(const place&) = delete;
    place& operator=(const place&) = delete;
    ~place() {
        if (owned) close(dir);
    }
    bool ok() const { return dir >= 0; }
};

// 0, or the failure as FUSE answers it.
int locate(const char* path, place& out) {
    std::string relative = path[0] == '/' ? path + 1 : path;
    std::size_t cut = relative.rfind('/');
    if (cut == std::string::npos) {
        out.dir = backing;
        out.name = relative.empty() ? "." : relative;
        return 0;
    }
    out.name = relative.substr(cut + 1);
    out.dir = open_beneath(relative.substr(0, cut), O_PATH | O_DIRECTORY);
    out.owned = out.dir >= 0;
    return out.ok() ? 0 : failed();
}

void give_away(int dir, const std::string& name) {
    if (!give_to_caller) return;
    const fuse_context* caller = fuse_get_context();
    if (caller->uid == 0 && caller->gid == 0) return;
    (void)fchownat(dir, name.c_str(), caller->uid, caller->gid, AT_SYMLINK_NOFOLLOW);
}

void give_away(int fd) {
    if (!give_to_caller) return;
    const fuse_context* caller = fuse_get_context();
    if (caller->uid == 0 && caller->gid == 0) return;
    (void)fchown(fd, caller->uid, caller->gid);
}

void* on_init(fuse_conn_info* conn, fuse_config* config) {
    config->use_ino = 1;
    config->hard_remove = 1;
    // Plain readdir: names and types, one round trip, no attributes.
    conn->want &= ~(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO);
    return nullptr;
}

int on_getattr(const char* path, struct stat* st, fuse_file_info* file) {
    round_trip();
    if (file != nullptr) return fstat(static_cast<int>(file->fh), st) == 0 ? 0 : failed();
    place at;
    if (int bad = locate(path, at)) return bad;
    return fstatat(at.dir, at.name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : failed();
}

int on_readlink(const char* path, char* buffer, size_t size) {
    round_trip();
    place at;
    if (int bad = locate(path, at)) return bad;
    ssize_t length = readlinkat(at.dir, at.name.c_str(), buffer, size - 1);
    if (length < 0) return failed();
    buffer[length] = '\0';
    return 0;
}

int on_mknod(const char* path, mode_t mode, dev_t device) {
    round_trip();
    place at;
    if (int bad = locate(path, at)) return bad;
    if (mknodat(at.dir, at.name.c_str(), mode, device) != 0) return failed();
    give_away(at.dir, at.name);
    return 0;
}

int on_mkdir(const char* path, mode_t mode) {
    round_trip();
    place at;
    if (int bad = locate(path, at)) return bad;
    if (mkdirat(at.dir, at.name.c_str(), mode) != 0) return failed();
    give_away(at.dir, at.name);
    return 0;
}

int on_unlink(const char* path) {
    round_trip();
    place at;
    if (int bad = locate(path, at)) return bad;
    return unlinkat(at.dir, at.name.c_str(), 0) == 0 ? 0 : failed();
}

int on_rmdir(const char* path) {
    round_trip();
    place at;
    if (int bad = locate(path, at)) return bad;
    return unlinkat(at.dir, at.name.c_str(), AT_REMOVEDIR) == 0 ? 0 : failed();
}

int on_symlink(const char* target, const char* path) {
    round_trip();
    place at;
    if (int bad = locate(path, at)) return bad;
    if (symlinkat(target, at.dir, at.name.c_str()) != 0) return failed();
    give_away(at.dir, at.name);
    return 0;
}

int on_rename(const char* from, const char* to, unsigned int flags) {
    round_trip();
    place source;
    if (int bad = locate(from, source)) return bad;
    place target;
    if (int bad = locate(to, target)) return bad;
    return renameat2(source.dir, source.name.c_str(), target.dir, target.name.c_str(), flags) == 0 ? 0 : failed();
}

int on_link(const char* from, const char* to) {
    round_trip();
    place source;
    if (int bad = locate(from, source)) return bad;
    place target;
    if (int bad = locate(to, target)) return bad;
    return linkat(source.dir, source.name.c_str(), target.dir, target.name.c_str(), 0) == 0 ? 0 : failed();
}

int on_chmod(const char* path, mode_t mode, fuse_file_info* file) {
    round_trip();
    if (file != nullptr) return fchmod(static_cast<int>(file->fh), mode) == 0 ? 0 : failed();
    place at;
    if (int bad = locate(path, at)) return bad;
    return fchmodat(at.dir, at.name.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : failed();
}

int on_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* file) {
    round_trip();
    if (file != nullptr) return fchown(static_cast<int>(file->fh), uid, gid) == 0 ? 0 : failed();
    place at;
    if (int bad = locate(path, at)) return bad;
    return fchownat(at.dir, at.name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : failed();
}

int on_truncate(const char* path, off_t size, fuse_file_info* file) {
    round_trip();
    if (file != nullptr) return ftruncate(static_cast<int>(file->fh), size) == 0 ? 0 : failed();
    place at;
    if (int bad = locate(path, at)) return bad;
    int fd = openat(at.dir, at.name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failed();
    int result = ftruncate(fd, size) == 0 ? 0 : failed();
    close(fd);
    return result;
}

int on_utimens(const char* path, const struct timespec times[2], fuse_file_info* file) {
    round_trip();
    if (file != nullptr) return futimens(static_cast<int>(file->fh), times) == 0 ? 0 : failed();
    place at;
    if (int bad = locate(path, at)) return bad;
    return utimensat(at.dir, at.name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : failed();
}

int on_open(const char* path, fuse_file_info* file) {
    round_trip();
    place at;
    if (int bad = locate(path, at)) return bad;
    int fd = openat(at.dir, at.name.c_str(), file->flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failed();
    file->fh = static_cast<uint64_t>(fd);
    return 0;
}

int on_create(const char* path, mode_t mode, fuse_file_info* file) {
    round_trip();
    place at;
    if (int bad = locate(path, at)) return bad;
    int fd = openat(at.dir, at.name.c_str(), file->flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return failed();
    give_away(fd);
    file->fh = static_cast<uint64_t>(fd);
    return 0;
}

int on_read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    ssize_t got = pread(static_cast<int>(file->fh), buffer, size, offset);
    return got < 0 ? failed() : static_cast<int>(got);
}

int on_write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    ssize_t put = pwrite(static_cast<int>(file->fh), buffer, size, offset);
    return put < 0 ? failed() : static_cast<int>(put);
}

int on_statfs(const char*, struct statvfs* out) {
    round_trip();
    return fstatvfs(backing, out) == 0 ? 0 : failed();
}

int on_release(const char*, fuse_file_info* file) {
    close(static_cast<int>(file->fh));
    return 0;
}

int on_fsync(const char*, int data_only, fuse_file_info* file) {
    int fd = static_cast<int>(file->fh);
    return (data_only ? fdatasync(fd) : fsync(fd)) == 0 ? 0 : failed();
}

int on_opendir(const char* path, fuse_file_info* file) {
    round_trip();
    std::string relative = path[0] == '/' ? path + 1 : path;
    int fd = open_beneath(relative.empty() ? "." : relative, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return failed();
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        int error = errno;
        close(fd);
        return -error;
    }
    file->fh = reinterpret_cast<uint64_t>(dir);
    return 0;
}

// The whole directory in one answer: the library keeps it and serves the
// kernel's further reads of this handle from there.
int on_readdir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* file, fuse_readdir_flags) {
    round_trip();
    DIR* dir = reinterpret_cast<DIR*>(file->fh);
    rewinddir(dir);
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        struct stat st {};
        st.st_ino = entry->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        if (fill(buffer, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) return -ENOMEM;
        errno = 0;
    }
    return errno == 0 ? 0 : failed();
}

int on_releasedir(const char*, fuse_file_info* file) {
    closedir(reinterpret_cast<DIR*>(file->fh));
    return 0;
}

int on_access(const char* path, int mask) {
    round_trip();
    place at;
    if (int bad = locate(path, at)) return bad;
    return faccessat(at.dir, at.name.c_str(), mask, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : failed();
}

fuse_operations operations() {
    fuse_operations ops {};
    ops.init = on_init;
    ops.getattr = on_getattr;
    ops.readlink = on_readlink;
    ops.mknod = on_mknod;
    ops.mkdir = on_mkdir;
    ops.unlink = on_unlink;
    ops.rmdir = on_rmdir;
    ops.symlink = on_symlink;
    ops.rename = on_rename;
    ops.link = on_link;
    ops.chmod = on_chmod;
    ops.chown = on_chown;
    ops.truncate = on_truncate;
    ops.utimens = on_utimens;
    ops.open = on_open;
    ops.create = on_create;
    ops.read = on_read;
    ops.write = on_write;
    ops.statfs = on_statfs;
    ops.release = on_release;
    ops.fsync = on_fsync;
    ops.opendir = on_opendir;
    ops.readdir = on_readdir;
    ops.releasedir = on_releasedir;
    ops.access = on_access;
    return ops;
}

[[noreturn]] void usage() {
    std::fputs("usage: latencyfs [--delay MS] [--threads N] DIRECTORY MOUNTPOINT\n", stderr);
    std::exit(2);
}

bool read_number(const char* text, double& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text, &end);
    return errno == 0 && end != text && *end == '\0' && out >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    double delay_ms = 1;
    double threads = 1024;
    std::vector<const char*> places;
    for (int at = 1; at < argc; ++at) {
        std::string word = argv[at];
        if ((word == "--delay" || word == "--threads") && at + 1 < argc) {
            if (!read_number(argv[++at], word == "--delay" ? delay_ms : threads)) usage();
        } else if (word.starts_with("-")) {
            usage();
        } else {
            places.push_back(argv[at]);
        }
    }
    if (places.size() != 2 || threads < 1) usage();
    long long nanoseconds = static_cast<long long>(delay_ms * 1e6);
    delay = {static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};

    // Whoever started it may end without a word: the mount goes with it.
    pid_t starter = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != starter) return 1;
    // Sleeps this short are worth waking on time.
    prctl(PR_SET_TIMERSLACK, 1UL);
    umask(0);

    backing = open(places[0], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (backing < 0) {
        std::fprintf(stderr, "latencyfs: %s: %s\n", places[0], std::strerror(errno));
        return 1;
    }
    give_to_caller = geteuid() == 0;

    std::string program = argv[0];
    std::string options = "-oallow_other,default_permissions,auto_unmount,fsname=latencyfs,subtype=latencyfs";
    std::vector<char*> words{program.data(), options.data()};
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(words.size()), words.data());
    fuse_operations ops = operations();
    fuse* fs = fuse_new(&args, &ops, sizeof ops, nullptr);
    if (fs == nullptr) return 1;
    if (fuse_mount(fs, places[1]) != 0) {
        fuse_destroy(fs);
        return 1;
    }
    fuse_session* session = fuse_get_session(fs);
    fuse_set_signal_handlers(session);
    fuse_loop_config* loop = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(loop, static_cast<unsigned>(threads));
    int result = fuse_loop_mt(fs, loop);
    fuse_loop_cfg_destroy(loop);
    fuse_remove_signal_handlers(session);
    fuse_unmount(fs);
    fuse_destroy(fs);
    close(backing);
    return result == 0 ? 0 : 1;
}
