// Reading directories on POSIX, shared by the directory search and the tree
// reader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

struct dirent64;

namespace platform {

// A directory's entries read in blocks straight from the kernel. opendir would
// add an fstat for every directory, which a walk over a large tree feels.
struct entry_reader {
    int fd = -1;
    bool owns_fd = true;  // false when it reads through a caller's directory handle
    std::unique_ptr<char[]> block;
    std::size_t used = 0;
    std::size_t at = 0;
};
inline constexpr std::size_t entry_block_size = std::size_t{32} * 1024;

// The next entry of the directory; nullptr at its end, or on a failure to
// read, which sets `failure` to its errno.
const struct dirent64* next_entry(entry_reader& reader, int& failure);

// The attributes of an entry of the directory `dir_fd` (attr_directory, and
// attr_read_only when asked for) and whether it is a link; an lstat only
// where the directory does not tell. An entry gone meanwhile is a plain file.
void classify_entry(int dir_fd, const struct dirent64& entry, bool with_read_only, unsigned& attributes,
                    bool& is_link);

// The descriptor of an open handle; -1 for a closed one.
inline int descriptor_of(const directory_handle& dir) { return dir.file != nullptr ? dir.file->fd : -1; }

// A handle owning `descriptor`, or the failure of the call that returned it.
directory_handle directory_handle_of(int descriptor);

}  // namespace platform
