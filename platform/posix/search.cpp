// The DOS directory search on POSIX: one readdir pass over the directory,
// an lstat only where the entry's type is not known from the directory itself.
#include "platform/platform.h"
#include "platform/posix/errors.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/entries.h"

namespace platform {

struct search_state {
    entry_reader dir;
    std::string wildcard;  // last component of the pattern
    unsigned mask = 0;
    search_detail detail = search_detail::types_only;
    // A pattern without wildcards that named an existing entry: that entry
    // is the whole result.
    bool single = false;
    int failure = 0;  // errno of a read that failed part-way
};

void search_state_deleter::operator()(search_state* state) const {
    if (state->dir.fd >= 0 && state->dir.owns_fd) ::close(state->dir.fd);
    delete state;
}

namespace {

// What is left of the pattern once the name has run out: only '*', or ".*",
// since "*.*" also matches names that have no dot at all.
bool matches_name_end(std::string_view rest) {
    std::size_t at = rest.find_first_not_of('*');
    return at == std::string_view::npos || rest.substr(at) == ".*";
}

// Splits a pattern into its directory (as the kernel sees it) and last component.
void split_pattern(std::string_view pattern, std::string& dir, std::string& last) {
    std::size_t cut = pattern.find_last_of("/\\");
    if (cut == std::string_view::npos) {
        dir = ".";
        last = std::string(pattern);
        return;
    }
    dir = native_path(pattern.substr(0, cut + 1));
    last = std::string(pattern.substr(cut + 1));
}

bool open_entries(entry_reader& reader, const std::string& dir) {
    reader.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (reader.fd < 0) return false;
    reader.block.reset(new char[entry_block_size]);
    return true;
}

// Fills the type fields of `out` for the entry `name` of the open directory.
void classify(search_state& state, const struct dirent64& entry, found_entry& out) {
    out.name = entry.d_name;
    out.inode = static_cast<std::uint64_t>(entry.d_ino);
    classify_entry(state.dir.fd, entry, state.detail == search_detail::with_read_only, out.attributes, out.is_link);
}

bool next_from_directory(search_state& state, found_entry& out) {
    for (;;) {
        const struct dirent64* entry = next_entry(state.dir, state.failure);
        if (entry == nullptr) {
            errno = state.failure != 0 ? state.failure : ENOENT;
            return false;
        }
        if (!wildcard_match(state.wildcard, entry->d_name)) continue;
        classify(state, *entry, out);
        if ((out.attributes & attr_directory) != 0 && (state.mask & attr_directory) == 0) continue;
        return true;
    }
}

}  // namespace

const struct dirent64* next_entry(entry_reader& reader, int& failure) {
    if (reader.at >= reader.used) {
        ssize_t got = ::getdents64(reader.fd, reader.block.get(), entry_block_size);
        if (got < 0) failure = errno;
        if (got <= 0) return nullptr;
        reader.used = static_cast<std::size_t>(got);
        reader.at = 0;
    }
    auto* entry = reinterpret_cast<const struct dirent64*>(reader.block.get() + reader.at);
    reader.at += entry->d_reclen;
    return entry;
}

void classify_entry(int dir_fd, const struct dirent64& entry, bool with_read_only, unsigned& attributes,
                    bool& is_link) {
    attributes = 0;
    is_link = false;
    unsigned char type = entry.d_type;
    if (type == DT_UNKNOWN || (with_read_only && type != DT_LNK)) {
        struct stat st {};
        if (::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
        if (S_ISDIR(st.st_mode)) type = DT_DIR;
        else if (S_ISLNK(st.st_mode)) type = DT_LNK;
        else type = DT_REG;
        if (type != DT_LNK && (st.st_mode & S_IWUSR) == 0) attributes |= attr_read_only;
    }
    if (type == DT_DIR) attributes |= attr_directory;
    if (type == DT_LNK) is_link = true;
}

bool has_wildcards(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

bool wildcard_match(std::string_view pattern, std::string_view name) {
    // The all-entries patterns, tried for every entry of every listed directory.
    if (pattern == "*" || pattern == "*.*") return true;
    // On a mismatch the last '*' takes one more character and the match goes
    // on from there. An earlier '*' never needs to: whatever it could take,
    // the later one can take as well.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;
    std::size_t star_name = 0;  // where the name stood when the last '*' was met
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_name = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || lower_case(pattern[p]) == lower_case(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++star_name;
        } else {
            return false;
        }
    }
    return matches_name_end(pattern.substr(p));
}

namespace {

using state_ptr = std::unique_ptr<search_state, search_state_deleter>;

// A name typed without wildcards names exactly the entry of that name: one
// stat of `path` (relative to `dir_fd`), no directory pass. A case-sensitive
// file system may hold several names that differ in case only; none of the
// others is meant.
bool find_single(search_state& state, int dir_fd, const std::string& path, found_entry& out) {
    struct stat st {};
    if (::fstatat(dir_fd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    out.name = state.wildcard;
    out.is_link = S_ISLNK(st.st_mode);
    out.attributes = S_ISDIR(st.st_mode) ? attr_directory : 0;
    if (!out.is_link && (st.st_mode & S_IWUSR) == 0) out.attributes |= attr_read_only;
    if (S_ISDIR(st.st_mode) && (state.mask & attr_directory) == 0) {
        errno = ENOENT;
        return false;
    }
    state.single = true;
    return true;
}

state_ptr new_state(unsigned mask, search_detail detail) {
    state_ptr state(new search_state);
    state->mask = mask;
    state->detail = detail;
    return state;
}

// The searches below set errno when they find nothing; the public calls keep it.
bool start_search(directory_search& search, std::string_view pattern, unsigned mask, found_entry& out,
                  search_detail detail) {
    state_ptr state = new_state(mask, detail);
    std::string dir;
    split_pattern(pattern, dir, state->wildcard);
    search.state.reset();
    if (state->wildcard.empty()) {
        errno = ENOENT;
        return false;
    }

    if (!has_wildcards(state->wildcard)) {
        if (!find_single(*state, AT_FDCWD, dir + "/" + state->wildcard, out)) return false;
        search.state = std::move(state);
        return true;
    }

    if (!open_entries(state->dir, dir)) return false;
    if (!next_from_directory(*state, out)) return false;
    search.state = std::move(state);
    return true;
}

bool start_search_in(directory_search& search, const directory_handle& dir, std::string_view wildcard,
                     unsigned mask, found_entry& out) {
    state_ptr state = new_state(mask, search_detail::types_only);
    state->wildcard = std::string(wildcard);
    search.state.reset();
    if (state->wildcard.empty()) {
        errno = ENOENT;
        return false;
    }

    if (!has_wildcards(state->wildcard)) {
        if (!find_single(*state, descriptor_of(dir), state->wildcard, out)) return false;
        search.state = std::move(state);
        return true;
    }

    state->dir.fd = descriptor_of(dir);
    state->dir.owns_fd = false;
    if (::lseek(state->dir.fd, 0, SEEK_SET) != 0) return false;
    state->dir.block.reset(new char[entry_block_size]);
    if (!next_from_directory(*state, out)) return false;
    search.state = std::move(state);
    return true;
}

}  // namespace

bool find_first(directory_search& search, std::string_view pattern, unsigned mask, found_entry& out,
                search_detail detail) {
    search.failure = {};
    if (start_search(search, pattern, mask, out, detail)) return true;
    search.failure = posix::last_error();
    return false;
}

bool find_first_in(directory_search& search, const directory_handle& dir, std::string_view wildcard,
                   unsigned mask, found_entry& out) {
    search.failure = {};
    if (start_search_in(search, dir, wildcard, mask, out)) return true;
    search.failure = posix::last_error();
    return false;
}

bool find_next(directory_search& search, found_entry& out) {
    search_state* state = search.state.get();
    if (state == nullptr || state->single) return false;
    if (next_from_directory(*state, out)) return true;
    search.failure = error{state->failure};
    return false;
}

error search_failed(const directory_search& search) { return search.failure; }

}  // namespace platform
