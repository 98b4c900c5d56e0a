// A stat record as the platform's records of it, and a path as the kernel
// takes it. Internal to the POSIX implementation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "platform/platform.h"

namespace platform::posix {

inline void fill_status(const struct stat& st, file_status& out) {
    out.is_directory = S_ISDIR(st.st_mode);
    out.is_link = S_ISLNK(st.st_mode);
    out.mode = st.st_mode & 07777;
    out.size = static_cast<std::uint64_t>(st.st_size);
}

inline file_identity identity_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

inline std::string kernel_path(std::string_view path, backslash reading) {
    return reading == backslash::separates ? native_path(path) : std::string(path);
}

}  // namespace platform::posix
