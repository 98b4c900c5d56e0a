#include "treelist/listing.h"

#include <string_view>
#include <vector>

#include "common/helpers.h"
#include "platform/platform.h"
#include "treelist/output.h"

namespace {

constexpr unsigned search_mask =
    platform::attr_read_only | platform::attr_hidden | platform::attr_system | platform::attr_directory;

// A directory still to be listed: `path` as the listing writes it, `found` as
// the search reaches it. They differ where normalize_name changed a found name
// (lower case without long file names) and for the current directory, which is
// written whole and searched as ".". In the top-level list both are whole
// paths; in a directory's own list, bare subdirectory names.
struct pending_dir {
    std::string path;
    std::string found;
};
// Pushed at the back and walked from the back: the last found comes first.
using pending_list = std::vector<pending_dir>;

// A directory being listed, linked to the ones above it on the current path.
struct path_level {
    std::string_view path;     // as the listing writes it
    std::string_view pattern;  // the path searched, joined with the all-entries pattern
    const path_level* above;   // nullptr at the top level
};

std::string_view all_entries_pattern() { return platform::long_file_names() ? "*" : "*.*"; }

std::string search_pattern_of(std::string_view found_path) {
    std::string pattern(found_path);
    return append_component(pattern, all_entries_pattern());
}

std::string normalized(std::string name) { return std::move(normalize_name(name)); }

pending_dir pending_from_found(std::string_view directory_part, const std::string& found_name) {
    pending_dir dir{std::string(directory_part), std::string(directory_part)};
    dir.path += normalized(found_name);
    dir.found += found_name;
    return dir;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The argument forms that name a directory without a search; such a directory
// is not tested here, a bad one fails when it is listed.
bool names_directory(std::string_view argument) {
    bool current_drive_root = argument.size() == 1 && is_separator(argument[0]);
    bool drive_root =
        argument.size() == 3 && is_letter(argument[0]) && argument[1] == ':' && is_separator(argument[2]);
    bool drive_current = argument.size() == 2 && is_letter(argument[0]) && argument[1] == ':';
    std::string_view last = argument.substr(split_name(argument).base);
    return current_drive_root || drive_root || drive_current || last == "." || last == "..";
}

bool is_loop(const path_level& level, const platform::file_identity& target) {
    for (const path_level* at = &level; at != nullptr; at = at->above) {
        std::string_view directory = at->pattern.substr(0, split_name(at->pattern).base);
        platform::file_identity identity;
        if (platform::identity(directory.empty() ? "." : directory, identity) == 0 && identity == target) {
            return true;
        }
    }
    return false;
}

// Whether the link `found_path` (shown as `path`) is a directory to enter: it
// leads to a directory that is not already on the current path, so the walk
// cannot come back to where it is.
bool enters_link(const path_level* level, const std::string& found_path, std::string_view path) {
    if (!platform::is_directory_followed(found_path)) return false;
    platform::file_identity target;
    if (level == nullptr || platform::identity(found_path, target) != 0) return true;
    if (!is_loop(*level, target)) return true;
    std::string message(path);
    message += ": directory loop, not entered.\n";
    std::fwrite(message.data(), 1, message.size(), stderr);
    return false;
}

// Whether a found entry gets a section of its own: a directory, or a link
// that enters_link lets the walk follow.
bool is_directory_to_enter(const platform::found_entry& entry, const path_level* level,
                           std::string_view found_dir_part, std::string_view shown_dir_part) {
    if ((entry.attributes & platform::attr_directory) != 0) return true;
    if (!entry.is_link) return false;
    std::string found_path = std::string(found_dir_part) + entry.name;
    std::string path = std::string(shown_dir_part) + normalized(entry.name);
    return enters_link(level, found_path, path);
}

int list_directory(const path_level& here, listing_output& out) {
    platform::directory_search search;
    platform::found_entry entry;
    if (!platform::find_first(search, here.pattern, search_mask, entry)) {
        // Named as the listing shows the directory, whatever path the search took.
        report_error(search_pattern_of(here.path));
        return -1;
    }
    std::string found_sub(here.pattern.substr(0, split_name(here.pattern).base));
    std::size_t found_base = found_sub.size();
    std::string shown_sub(here.path);
    append_component(shown_sub, "");
    std::size_t shown_base = shown_sub.size();

    pending_list subdirs;
    do {
        if (entry.name.starts_with('.')) continue;
        if (is_directory_to_enter(entry, &here, found_sub, shown_sub)) {
            subdirs.push_back(pending_from_found("", entry.name));
        }
        if (write_line(out, normalize_name(entry.name)) != 0) return -1;
    } while (platform::find_next(search, entry));
    search = {};  // one search open at a time, however deep the tree

    for (; !subdirs.empty(); subdirs.pop_back()) {
        const pending_dir& subdir = subdirs.back();
        shown_sub.resize(shown_base);
        shown_sub += subdir.path;
        found_sub.resize(found_base);
        found_sub += subdir.found;
        append_component(found_sub, all_entries_pattern());
        if (write_header(out, shown_sub) != 0) return -1;
        if (list_directory({shown_sub, found_sub, &here}, out) != 0) return -1;
    }
    return 0;
}

// Lists the pending directories from the back, each with its whole tree. A
// failed tree counts as one failure and the walk goes on.
int list_pending(pending_list& top, int failures, listing_output& out) {
    for (; !top.empty(); top.pop_back()) {
        const pending_dir& dir = top.back();
        if (write_header(out, dir.path) != 0) return -1;
        std::string pattern = search_pattern_of(dir.found);
        if (list_directory({dir.path, pattern, nullptr}, out) != 0) ++failures;
    }
    return failures == 0 ? 0 : -1;
}

enum class pattern_outcome { listed, search_failed, write_failed };

// Writes the files a pattern argument matches as bare names and pushes the
// directories it matches.
pattern_outcome list_pattern(const std::string& argument, pending_list& top, listing_output& out) {
    platform::directory_search search;
    platform::found_entry entry;
    if (!platform::find_first(search, argument, search_mask, entry)) {
        report_error(argument);
        return pattern_outcome::search_failed;
    }
    std::string_view typed_dir_part = std::string_view(argument).substr(0, split_name(argument).base);
    do {
        if (entry.name.starts_with('.')) continue;
        if (is_directory_to_enter(entry, nullptr, typed_dir_part, typed_dir_part)) {
            top.push_back(pending_from_found(typed_dir_part, entry.name));
        } else if (write_line(out, normalize_name(entry.name)) != 0) {
            return pattern_outcome::write_failed;
        }
    } while (platform::find_next(search, entry));
    return pattern_outcome::listed;
}

}  // namespace

int list_current_directory(listing_output& out) {
    std::string current = platform::current_directory();
    if (current.empty()) {
        report_error(".");
        return -1;
    }
    // Listed as it is, not looked up by a search, so that a current directory
    // whose name begins with "." is listed too. Its tree is searched through
    // paths relative to it: the listing shows the whole path, the kernel
    // need not walk it again for every directory.
    pending_list top{{current, "."}};
    return list_pending(top, 0, out);
}

int list_arguments(std::span<const std::string> arguments, listing_output& out) {
    pending_list top;
    int failures = 0;
    for (const std::string& argument : arguments) {
        if (names_directory(argument)) {
            top.push_back({argument, argument});
            continue;
        }
        pattern_outcome outcome = list_pattern(argument, top, out);
        if (outcome == pattern_outcome::write_failed) return -1;
        if (outcome == pattern_outcome::search_failed) ++failures;
    }
    return list_pending(top, failures, out);
}
