// Reading directories on POSIX, shared by the directory search, the calls on
// directory handles and the tree reader.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// A descriptor shared by a directory read ahead and its entries still to be
// opened through it; closed when the last of them lets go.
struct shared_descriptor {
    int fd = -1;
    tree_reader* reader = nullptr;  // counts the descriptors it holds open
    shared_descriptor(int descriptor, tree_reader* owner);
    ~shared_descriptor();
    shared_descriptor(const shared_descriptor&) = delete;
    shared_descriptor& operator=(const shared_descriptor&) = delete;
};

struct stored_entry {
    std::uint32_t name_at = 0;  // in read_ahead_node::names
    std::uint32_t name_size = 0;
    unsigned attributes = 0;
    bool is_link = false;
};

enum class read_state { pending, reading, done };

// One directory of the tree: still to be read, being read, or read. The
// thread that moves `state` from pending to reading owns the fields below it
// until it stores done; after that only the walk changes them.
struct read_ahead_node {
    tree_reader* reader = nullptr;
    std::vector<std::uint32_t> key;  // its place in the walk's order
    std::string name;                // as found in its parent
    bool follow_link = false;
    std::atomic<read_state> state = read_state::pending;

    std::shared_ptr<shared_descriptor> parent;  // until this directory is opened
    std::shared_ptr<shared_descriptor> descriptor;
    int open_error = 0;
    int read_error = 0;  // the entries read before it are kept
    bool identity_known = false;
    file_identity identity;
    std::string names;
    std::vector<stored_entry> entries;
    // The subdirectories the walk will enter, in its order; taken by the
    // walk as it opens them.
    std::vector<std::shared_ptr<read_ahead_node>> children;
    std::size_t next_child = 0;
    std::size_t bytes = 0;  // counted against the reader's bound while it lives

    read_ahead_node() = default;
    read_ahead_node(const read_ahead_node&) = delete;
    read_ahead_node& operator=(const read_ahead_node&) = delete;
    ~read_ahead_node();

    std::string_view entry_name(const stored_entry& entry) const {
        return std::string_view(names).substr(entry.name_at, entry.name_size);
    }
};

// The descriptor of a handle, read ahead or not; -1 when it has none.
int descriptor_of(const directory_handle& dir);

// open_subdirectory and open_linked_directory on a handle read ahead.
directory_handle open_read_ahead(const directory_handle& dir, std::string_view name, bool follow_link);

}  // namespace platform
