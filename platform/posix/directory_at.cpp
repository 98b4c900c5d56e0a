// Directories by handle on POSIX: openat, fstatat, fchmodat and unlinkat
// relative to an open directory.
#include "platform/platform.h"
#include "platform/posix/errors.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/entries.h"
#include "platform/posix/file_status.h"

namespace platform {

namespace {

// Works on directories through an open descriptor, so a relative name is looked up in the
// directory that was opened, even if that directory has since been renamed. The opening functions
// pass their descriptor to directory_handle_of, which yields either a shared owner or the kept
// errno; the others take it back with descriptor_of and report failure from errno. A closed handle
// gives -1, which the kernel refuses with EBADF for a relative name. Only open_directory converts
// its path with native_path; the names given to the other functions go to the kernel as they
// stand.
constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

std::size_t descriptor_limit() {
    struct rlimit limit {};
    // The soft limit is the one that open calls run into. Callers get a finite number even when
    // the limit is unlimited or cannot be read.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
    return static_cast<std::size_t>(limit.rlim_cur);
}

directory_handle directory_handle_of(int descriptor) {
    directory_handle dir;
    // errno must still be that of the open call, so callers make that call directly in the
    // argument.
    if (descriptor < 0) dir.open_failure = posix::last_error();
    else dir.file = std::make_shared<const file_handle>(descriptor);
    return dir;
}

directory_handle open_directory(std::string_view path, directory_use use, backslash reading) {
    // O_PATH needs only the permission to search the directory; the *at
    // calls take such a descriptor, getdents64 refuses it.
    int flags = use == directory_use::read ? directory_flags : O_PATH | O_DIRECTORY | O_CLOEXEC;
    return directory_handle_of(::open(posix::kernel_path(path, reading).c_str(), flags));
}

directory_handle open_subdirectory(const directory_handle& dir, std::string_view name) {
    // O_NOFOLLOW with O_DIRECTORY refuses a link with ENOTDIR.
    return directory_handle_of(::openat(descriptor_of(dir), std::string(name).c_str(), directory_flags | O_NOFOLLOW));
}

directory_handle open_linked_directory(const directory_handle& dir, std::string_view name) {
    return directory_handle_of(::openat(descriptor_of(dir), std::string(name).c_str(), directory_flags));
}

bool is_directory_followed_at(const directory_handle& dir, std::string_view name) {
    struct stat st {};
    // With flags 0 a link is followed; a dangling link or a failed lookup counts as no directory.
    return ::fstatat(descriptor_of(dir), std::string(name).c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

error identity_at(const directory_handle& dir, std::string_view path, file_identity& out) {
    struct stat st {};
    if (::fstatat(descriptor_of(dir), std::string(path).c_str(), &st, 0) != 0) return posix::last_error();
    out = posix::identity_of(st);
    return {};
}

error status(const directory_handle& dir, file_status& out) {
    struct stat st {};
    if (::fstat(descriptor_of(dir), &st) != 0) return posix::last_error();
    posix::fill_status(st, out);
    return {};
}

error identity(const directory_handle& dir, file_identity& out) {
    struct stat st {};
    if (::fstat(descriptor_of(dir), &st) != 0) return posix::last_error();
    out = posix::identity_of(st);
    return {};
}

error set_mode(const directory_handle& dir, std::uint32_t mode) {
    return posix::result_of(::fchmod(descriptor_of(dir), static_cast<mode_t>(mode)));
}

error status_at(const directory_handle& dir, std::string_view name, file_status& out) {
    struct stat st {};
    if (::fstatat(descriptor_of(dir), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return posix::last_error();
    posix::fill_status(st, out);
    return {};
}

error set_mode_at(const directory_handle& dir, std::string_view name, std::uint32_t mode) {
    // The C library refuses a link here (EOPNOTSUPP) rather than following it.
    return posix::result_of(
        ::fchmodat(descriptor_of(dir), std::string(name).c_str(), static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW));
}

error remove_file_at(const directory_handle& dir, std::string_view name) {
    // Without AT_REMOVEDIR a link is removed itself and its target stays.
    return posix::result_of(::unlinkat(descriptor_of(dir), std::string(name).c_str(), 0));
}

directory_handle make_subdirectory(const directory_handle& dir, std::string_view name, std::uint32_t mode) {
    std::string native(name);
    int parent = descriptor_of(dir);
    if (::mkdirat(parent, native.c_str(), static_cast<mode_t>(mode)) != 0) return directory_handle_of(-1);
    directory_handle made = directory_handle_of(::openat(parent, native.c_str(), directory_flags | O_NOFOLLOW));
    // Whoever may write `dir` can move the new directory away between the
    // two calls, and put something else at its name: a link, or a directory
    // of their own, but none owned by this user.
    struct stat st {};
    if (made.is_open() && (::fstat(descriptor_of(made), &st) != 0 || st.st_uid != ::geteuid())) {
        // Removed when empty, as the one made is: a file system that gives
        // new directories another owner (root squashed on NFS) gives every
        // one made there to someone else, and is no place to work in.
        ::unlinkat(parent, native.c_str(), AT_REMOVEDIR);
        made = {};
        made.open_failure = error{EPERM};
    } else if (!made.is_open() && (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)) {
        made.open_failure = error{EEXIST};
    }
    return made;
}

error change_directory(const directory_handle& dir) { return posix::result_of(::fchdir(descriptor_of(dir))); }

error rename_from(const directory_handle& dir, std::string_view name, std::string_view to) {
    return posix::result_of(
        ::renameat(descriptor_of(dir), std::string(name).c_str(), AT_FDCWD, native_path(to).c_str()));
}

error remove_directory_at(const directory_handle& dir, std::string_view name) {
    return posix::result_of(::unlinkat(descriptor_of(dir), std::string(name).c_str(), AT_REMOVEDIR));
}

}  // namespace platform
