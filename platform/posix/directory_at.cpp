// Directories by handle on POSIX: openat, fstatat, fchmodat and unlinkat
// relative to an open directory.
#include "platform/platform.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

void fill_status(const struct stat& st, file_status& out) {
    out.is_directory = S_ISDIR(st.st_mode);
    out.is_link = S_ISLNK(st.st_mode);
    out.mode = st.st_mode & 07777;
}

}  // namespace

directory_handle open_directory(std::string_view path) {
    return {file_handle(::open(native_path(path).c_str(), directory_flags))};
}

directory_handle open_subdirectory(const directory_handle& dir, std::string_view name) {
    // O_NOFOLLOW with O_DIRECTORY refuses a link with ENOTDIR.
    return {file_handle(::openat(dir.file.fd, std::string(name).c_str(), directory_flags | O_NOFOLLOW))};
}

directory_handle open_linked_directory(const directory_handle& dir, std::string_view name) {
    return {file_handle(::openat(dir.file.fd, std::string(name).c_str(), directory_flags))};
}

bool is_directory_followed_at(const directory_handle& dir, std::string_view name) {
    struct stat st {};
    return ::fstatat(dir.file.fd, std::string(name).c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

int identity_at(const directory_handle& dir, std::string_view path, file_identity& out) {
    struct stat st {};
    if (::fstatat(dir.file.fd, std::string(path).c_str(), &st, 0) != 0) return -1;
    out.device = st.st_dev;
    out.inode = st.st_ino;
    return 0;
}

int status(const directory_handle& dir, file_status& out) {
    struct stat st {};
    if (::fstat(dir.file.fd, &st) != 0) return -1;
    fill_status(st, out);
    return 0;
}

int identity(const directory_handle& dir, file_identity& out) {
    struct stat st {};
    if (::fstat(dir.file.fd, &st) != 0) return -1;
    out.device = st.st_dev;
    out.inode = st.st_ino;
    return 0;
}

int set_mode(const directory_handle& dir, std::uint32_t mode) {
    return ::fchmod(dir.file.fd, static_cast<mode_t>(mode)) == 0 ? 0 : -1;
}

int status_at(const directory_handle& dir, std::string_view name, file_status& out) {
    struct stat st {};
    if (::fstatat(dir.file.fd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    fill_status(st, out);
    return 0;
}

int set_mode_at(const directory_handle& dir, std::string_view name, std::uint32_t mode) {
    // The C library refuses a link here (EOPNOTSUPP) rather than following it.
    return ::fchmodat(dir.file.fd, std::string(name).c_str(), static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW) == 0
               ? 0
               : -1;
}

int remove_file_at(const directory_handle& dir, std::string_view name) {
    return ::unlinkat(dir.file.fd, std::string(name).c_str(), 0) == 0 ? 0 : -1;
}

int remove_directory_at(const directory_handle& dir, std::string_view name) {
    return ::unlinkat(dir.file.fd, std::string(name).c_str(), AT_REMOVEDIR) == 0 ? 0 : -1;
}

bool error_is_access_denied() { return errno == EACCES; }

}  // namespace platform
