// Files and directories on POSIX.
#include "platform/platform.h"
#include "platform/posix/entries.h"
#include "platform/posix/errors.h"
#include "platform/posix/file_status.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace platform {

// Carries out file operations with POSIX calls: a caller's path goes through native_path, the call
// is made, and its errno comes back as an error. Opening yields a file_handle that owns its
// descriptor or keeps the failure; reading, writing, locking and sizing work on that handle until
// close_file or the destructor releases it. Since errno carries the reason from a failed call to
// its error, nothing that might change it may run between the two.
const std::string_view exe_suffix = "";
const char list_separator = ':';
const std::string_view null_device = "/dev/null";

std::string error::text() const { return std::strerror(code); }

bool error::is_name_taken() const { return code == EEXIST; }
bool error::is_still_locked() const { return code == EWOULDBLOCK; }

bool error::is_access_denied() const { return code == EACCES; }
// EMFILE is this process's own limit, ENFILE the limit of the whole system.
bool error::is_out_of_descriptors() const { return code == EMFILE || code == ENFILE; }

error no_such_file() { return error{ENOENT}; }

error not_a_directory() { return error{ENOTDIR}; }

// Turns dir\file into dir/file, so a backslash cannot be part of a name passed through here.
std::string native_path(std::string_view path) {
    std::string native(path);
    for (char& c : native) {
        if (c == '\\') c = '/';
    }
    return native;
}

bool exists(std::string_view path) { return ::access(native_path(path).c_str(), F_OK) == 0; }

bool is_program(std::string_view path) {
    std::string native = native_path(path);
    struct stat st {};
    // The regular file test is needed because X_OK also succeeds for a directory that may be
    // searched.
    return ::stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(native.c_str(), X_OK) == 0;
}

error status(std::string_view path, file_status& out, backslash reading) {
    struct stat st {};
    if (::lstat(posix::kernel_path(path, reading).c_str(), &st) != 0) return posix::last_error();
    posix::fill_status(st, out);
    return {};
}

bool is_directory_followed(std::string_view path) {
    struct stat st {};
    return ::stat(native_path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

error may_write_in(std::string_view path) {
    // As the kernel decides it for this process's effective ids.
    return posix::result_of(::faccessat(AT_FDCWD, native_path(path).c_str(), W_OK | X_OK, AT_EACCESS));
}

error identity(std::string_view path, file_identity& out) {
    struct stat st {};
    if (::stat(native_path(path).c_str(), &st) != 0) return posix::last_error();
    out = posix::identity_of(st);
    return {};
}

error set_mode(std::string_view path, std::uint32_t mode) {
    return posix::result_of(::chmod(native_path(path).c_str(), mode));
}

error remove_file(std::string_view path) { return posix::result_of(::unlink(native_path(path).c_str())); }

error remove_directory(std::string_view path) { return posix::result_of(::rmdir(native_path(path).c_str())); }

error rename_file(std::string_view from, std::string_view to) {
    return posix::result_of(::rename(native_path(from).c_str(), native_path(to).c_str()));
}

error rename_no_replace(std::string_view from, std::string_view to) {
    std::string source = native_path(from);
    std::string target = native_path(to);
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return posix::last_error();
    // A file system without the no-replace rename: a hard link is made only
    // when the name is free, then the old name goes. When it cannot, the new
    // name goes again, so that a failure leaves things as they were.
    if (::link(source.c_str(), target.c_str()) != 0) return posix::last_error();
    if (::unlink(source.c_str()) == 0) return {};
    error failed = posix::last_error();
    (void)::unlink(target.c_str());
    return failed;
}

error make_directory(std::string_view path, std::uint32_t mode) {
    return posix::result_of(::mkdir(native_path(path).c_str(), mode));
}

error unpredictable_value(std::uint32_t& out) {
    auto* bytes = reinterpret_cast<unsigned char*>(&out);
    std::size_t got = 0;
    while (got < sizeof out) {
        ssize_t n = ::getrandom(bytes + got, sizeof out - got, 0);
        if (n < 0 && errno != EINTR) return posix::last_error();
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    return {};
}

error change_directory(std::string_view path) { return posix::result_of(::chdir(native_path(path).c_str())); }

std::string current_directory(error* failure) {
    std::string buffer(256, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            buffer.resize(std::strlen(buffer.c_str()));
            return buffer;
        }
        // ERANGE means only that the buffer is too small: a path of 300 bytes fails at 256 and
        // fits at 512.
        if (errno != ERANGE) {
            if (failure != nullptr) *failure = posix::last_error();
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

void select_drive(int) {}

file_handle& file_handle::operator=(file_handle&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) ::close(fd);
        fd = other.fd;
        failure = other.failure;
        // Ownership moves here; otherwise both handles would close the same descriptor.
        other.fd = -1;
    }
    return *this;
}

file_handle::~file_handle() {
    if (fd >= 0) ::close(fd);
}

namespace {

// Opens without waiting for a FIFO's writer or a device, and keeps the file
// only when it is a regular one.
file_handle open_regular(int dir_fd, const std::string& path, int access) {
    file_handle file = posix::handle_of(::openat(dir_fd, path.c_str(), access | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.is_open()) return file;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return posix::handle_of(-1);
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return posix::handle_of(-1);
    }
    int flags = ::fcntl(file.fd, F_GETFL);
    if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return posix::handle_of(-1);
    return file;
}

file_handle open_file_in(int dir_fd, const std::string& path, open_mode mode, std::uint32_t create_mode,
                         int extra_flags) {
    int flags = O_CLOEXEC | extra_flags;
    switch (mode) {
        case open_mode::read: flags |= O_RDONLY; break;
        case open_mode::read_regular: return open_regular(dir_fd, path, O_RDONLY | extra_flags);
        case open_mode::append_regular: return open_regular(dir_fd, path, O_RDWR | O_APPEND | extra_flags);
        case open_mode::rewrite_regular: return open_regular(dir_fd, path, O_RDWR | O_NOFOLLOW | extra_flags);
        case open_mode::read_write: flags |= O_RDWR; break;
        case open_mode::write_truncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
        case open_mode::create_exclusive: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    }
    return posix::handle_of(::openat(dir_fd, path.c_str(), flags, static_cast<mode_t>(create_mode)));
}

}  // namespace

file_handle open_file(std::string_view path, open_mode mode, std::uint32_t create_mode) {
    return open_file_in(AT_FDCWD, native_path(path), mode, create_mode, 0);
}

file_handle open_file_at(const directory_handle& dir, std::string_view name, open_mode mode,
                         std::uint32_t create_mode) {
    return open_file_in(descriptor_of(dir), std::string(name), mode, create_mode, O_NOFOLLOW);
}

error status(file_handle& file, file_status& out) {
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return posix::last_error();
    posix::fill_status(st, out);
    return {};
}

error set_mode(file_handle& file, std::uint32_t mode) {
    return posix::result_of(::fchmod(file.fd, static_cast<mode_t>(mode)));
}

namespace {

// Writes all of `data`, going on after short writes.
error write_fully(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return posix::last_error();
        }
        // Without this a write that takes nothing would repeat forever.
        if (written == 0) return error{ENOSPC};
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace

error write_all(file_handle& file, std::string_view data) { return write_fully(file.fd, data); }

error read_all(file_handle& file, std::string& out) {
    out.clear();
    // A regular file's size is known, so one read into one buffer takes it
    // whole: a read that leaves room unfilled has met the end.
    struct stat st {};
    bool regular = ::fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode);
    // The extra byte lets one read show the end: a file of 100 bytes gets room for 101, and a
    // return of 100 is short. If the file has grown and fills the room, reading goes on in blocks
    // of 65536.
    std::size_t room = regular ? static_cast<std::size_t>(st.st_size) + 1 : 65536;
    std::size_t used = 0;
    for (;;) {
        out.resize(used + room);
        ssize_t got = ::read(file.fd, out.data() + used, room);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            out.resize(used);
            return posix::last_error();
        }
        used += static_cast<std::size_t>(got);
        out.resize(used);
        // A short read from a pipe or terminal does not mean the end, so there only a return of 0
        // stops the loop.
        if (got == 0 || (regular && static_cast<std::size_t>(got) < room)) return {};
        room = 65536;
    }
}

error resize_file(file_handle& file, std::uint64_t size) {
    return posix::result_of(::ftruncate(file.fd, static_cast<off_t>(size)));
}

error file_size(file_handle& file, std::uint64_t& out) {
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return posix::last_error();
    out = static_cast<std::uint64_t>(st.st_size);
    return {};
}

// Tries at least once, even with wait_ms 0. The wait is counted in pauses, not measured: with 25
// it tries at 0, 10, 20 and 30, then gives EWOULDBLOCK, which is_still_locked recognises.
error lock_file(file_handle& file, std::uint32_t wait_ms) {
    constexpr std::uint32_t pause_ms = 10;
    for (std::uint32_t waited = 0;; waited += pause_ms) {
        if (::flock(file.fd, LOCK_EX | LOCK_NB) == 0) return {};
        if (errno != EWOULDBLOCK && errno != EINTR) return posix::last_error();
        if (waited >= wait_ms) return error{EWOULDBLOCK};
        struct timespec pause {0, pause_ms * 1000000L};
        ::nanosleep(&pause, nullptr);
    }
}

error write_standard_output(std::string_view data) {
    // Bypasses the stdio buffer, so text still held there can come out after this data.
    return write_fully(STDOUT_FILENO, data);
}

error close_file(file_handle& file) {
    int fd = file.fd;
    // Cleared before the close, so the destructor cannot close the number again after another open
    // has reused it. A second close_file gives EBADF.
    file.fd = -1;
    if (fd < 0) return error{EBADF};
    return posix::result_of(::close(fd));
}

}  // namespace platform
