#include "treelist/listing.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/helpers.h"
#include "platform/platform.h"
#include "treelist/output.h"

namespace {

constexpr unsigned search_mask =
    platform::attr_read_only | platform::attr_hidden | platform::attr_system | platform::attr_directory;

std::string_view all_entries_pattern() { return platform::long_file_names() ? "*" : "*.*"; }

std::string normalized(std::string name) { return std::move(normalize_name(name)); }

// ls-R is made of lines: a name holding a line end would forge some.
bool has_line_end(std::string_view name) { return name.find_first_of("\n\r") != std::string_view::npos; }

struct identity_hash {
    std::size_t operator()(const platform::file_identity& identity) const {
        return std::hash<std::uint64_t>()(identity.inode * 31 + identity.device);
    }
};

// The subdirectories list_directory enters, so that they can be read ahead.
bool is_entered(std::string_view name) { return !name.starts_with('.') && !has_line_end(name); }

// Worker threads reading ahead: one for each processor, unless TREELIST_THREADS
// says how many (the benchmark compares with none).
platform::tree_reader_ptr start_reader() {
    unsigned threads = platform::read_ahead_threads();
    if (std::optional<std::string> chosen = platform::get_env("TREELIST_THREADS")) {
        threads = static_cast<unsigned>(std::strtoul(chosen->c_str(), nullptr, 10));
    }
    return platform::start_tree_reader({is_entered, true}, threads);
}

// What a run keeps from one directory to the next.
struct walk_state {
    listing_output& out;
    platform::tree_reader_ptr reader = start_reader();
    // Every directory listed so far: a link to one of them is not entered again.
    std::unordered_set<platform::file_identity, identity_hash> entered = {};
    int failures = 0;
};

// How a name is joined to a directory's path. The DOS rules ('\\', '/' and a
// drive's ':' end a prefix) hold for text the user typed; a path that ends in
// a name from the file system is joined with '/' alone, since such a name may
// hold ':' or '\\' (written as '/' once normalized) like any other byte.
enum class path_origin { typed, found };

std::string joined(std::string_view path, path_origin origin, std::string_view name) {
    std::string result(path);
    if (origin == path_origin::typed) return append_component(result, name);
    if (!result.empty() && result.back() != '/') result += '/';
    return result += name;
}

// A directory being listed, linked to the ones above it on the current path.
struct path_level {
    std::string_view path;  // as the listing writes it
    path_origin origin;
    platform::file_identity identity;
    const path_level* above;  // nullptr at the top level
};

std::string search_pattern_of(const path_level& level) {
    return joined(level.path, level.origin, all_entries_pattern());
}

void report(std::string_view name, std::string_view what) {
    std::string message = shown_name(name);
    message += ": ";
    message += what;
    message += '\n';
    std::fwrite(message.data(), 1, message.size(), stderr);
}

constexpr std::string_view line_end_left_out = "name with a line end, not listed.";

// A text that may hold line ends, shown on one line of a message.
std::string on_one_line(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = '?';
    }
    return text;
}

bool is_on_the_way(const path_level* level, const platform::file_identity& identity) {
    for (; level != nullptr; level = level->above) {
        if (level->identity == identity) return true;
    }
    return false;
}

// The directories above `dir` up to the root of the file system, as levels
// above a starting directory: a link that leads to one of them is a loop too.
std::vector<path_level> levels_above(const platform::directory_handle& dir) {
    std::vector<path_level> levels;
    platform::file_identity below;
    if (platform::identity(dir, below).failed()) return levels;
    std::string up = "..";
    platform::file_identity identity;
    // The root is its own parent.
    while (platform::identity_at(dir, up, identity).ok() && !(identity == below)) {
        levels.push_back({"", path_origin::found, identity, nullptr});
        below = identity;
        up += "/..";
    }
    for (std::size_t k = 1; k < levels.size(); ++k) levels[k].above = &levels[k - 1];
    return levels;
}

// A subdirectory found in a directory, still to be listed: its name as found.
struct subdirectory {
    std::string name;
    bool through_link;
};

int list_directory(platform::directory_handle dir, const path_level& here, walk_state& walk);

// Writes the section of the directory `dir` opened for `path`, and those of
// the tree below it. A directory reached through a link is entered only when
// it is neither on the current path (a loop) nor listed already, so links
// cannot make the walk go round or fan out. A directory that cannot be read
// costs its own section only. -1 when the output failed.
int list_tree(platform::directory_handle dir, const std::string& path, path_origin origin,
              bool through_link, const path_level* above, walk_state& walk) {
    if (!dir.is_open()) {
        report_error(joined(path, origin, all_entries_pattern()), dir.failure());
        ++walk.failures;
        return write_header(walk.out, path);
    }
    platform::file_identity identity;
    bool known = platform::identity(dir, identity).ok();
    if (known && through_link) {
        if (is_on_the_way(above, identity)) {
            report(path, "directory loop, not entered.");
            return 0;
        }
        if (walk.entered.contains(identity)) {
            report(path, "already listed, not entered.");
            return 0;
        }
    }
    if (known) walk.entered.insert(identity);
    if (write_header(walk.out, path) != 0) return -1;
    return list_directory(std::move(dir), {path, origin, identity, above}, walk);
}

int list_directory(platform::directory_handle dir, const path_level& here, walk_state& walk) {
    platform::directory_search search;
    platform::found_entry entry;
    if (!platform::find_first_in(search, dir, all_entries_pattern(), search_mask, entry)) {
        report_error(search_pattern_of(here), platform::search_failed(search));
        ++walk.failures;
        return 0;
    }
    std::vector<subdirectory> subdirs;
    do {
        if (entry.name.starts_with('.')) continue;
        if (has_line_end(entry.name)) {
            report(here.path, line_end_left_out);
            ++walk.failures;
            continue;
        }
        bool is_directory = (entry.attributes & platform::attr_directory) != 0;
        if (is_directory || (entry.is_link && platform::is_directory_followed_at(dir, entry.name))) {
            subdirs.push_back({entry.name, !is_directory});
        }
        if (write_line(walk.out, normalize_name(entry.name)) != 0) return -1;
    } while (platform::find_next(search, entry));
    if (platform::error failed = platform::search_failed(search); failed.failed()) {
        // What was read is listed; the directory counts as not read.
        report_error(search_pattern_of(here), failed);
        ++walk.failures;
    }
    search = {};

    // The last found first.
    for (; !subdirs.empty(); subdirs.pop_back()) {
        const subdirectory& subdir = subdirs.back();
        std::string path = joined(here.path, here.origin, normalized(subdir.name));
        platform::directory_handle child = subdir.through_link ? platform::open_linked_directory(dir, subdir.name)
                                                               : platform::open_subdirectory(dir, subdir.name);
        // Handles open along the path are what limits the depth: a directory
        // whose last subdirectory is entered needs its own no more.
        if (subdirs.size() == 1) dir = {};
        if (list_tree(std::move(child), path, path_origin::found, subdir.through_link, &here, walk) != 0) return -1;
    }
    return 0;
}

// A directory named by the arguments, listed after all arguments are read.
struct top_directory {
    std::string path;  // as the listing writes it
    path_origin origin;
    std::string opened;  // the directory opened by its path, links followed
    std::string entry;   // when not empty: the entry of `opened` to list
    bool is_link = false;
};

platform::directory_handle open_top(const top_directory& top) {
    platform::directory_handle dir = platform::open_directory(top.opened.empty() ? "." : top.opened);
    if (top.entry.empty() || !dir.is_open()) return dir;
    return top.is_link ? platform::open_linked_directory(dir, top.entry) : platform::open_subdirectory(dir, top.entry);
}

// Lists the top directories from the back, each with its whole tree.
int list_top(std::vector<top_directory>& top, walk_state& walk) {
    for (; !top.empty(); top.pop_back()) {
        const top_directory& top_dir = top.back();
        platform::directory_handle dir = open_top(top_dir);
        std::vector<path_level> above = dir.is_open() ? levels_above(dir) : std::vector<path_level>{};
        dir = platform::read_ahead(walk.reader.get(), std::move(dir));
        if (list_tree(std::move(dir), top_dir.path, top_dir.origin, false, above.empty() ? nullptr : &above.back(),
                      walk) != 0) {
            return -1;
        }
    }
    return walk.failures == 0 ? 0 : -1;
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

enum class pattern_outcome { listed, search_failed, write_failed };

// Writes the files a pattern argument matches as bare names and adds the
// directories it matches to `top`. The pattern's last component is what
// follows its last '\\' or '/': the search looks in the directory before it.
pattern_outcome list_pattern(const std::string& argument, std::vector<top_directory>& top, walk_state& walk) {
    std::size_t cut = argument.find_last_of("/\\");
    std::string typed_dir = cut == std::string::npos ? "" : argument.substr(0, cut + 1);
    platform::directory_handle dir = platform::open_directory(typed_dir.empty() ? "." : typed_dir);
    platform::directory_search search;
    platform::found_entry entry;
    if (!dir.is_open() ||
        !platform::find_first_in(search, dir, std::string_view(argument).substr(typed_dir.size()), search_mask, entry)) {
        report_error(argument, dir.is_open() ? platform::search_failed(search) : dir.failure());
        return pattern_outcome::search_failed;
    }
    do {
        if (entry.name.starts_with('.')) continue;
        if (has_line_end(entry.name)) {
            report(argument, line_end_left_out);
            ++walk.failures;
            continue;
        }
        bool is_directory = (entry.attributes & platform::attr_directory) != 0;
        bool is_linked_directory = entry.is_link && platform::is_directory_followed_at(dir, entry.name);
        if (is_directory || is_linked_directory) {
            top.push_back({typed_dir + normalized(entry.name), path_origin::found, typed_dir, entry.name,
                           is_linked_directory});
        } else if (write_line(walk.out, normalize_name(entry.name)) != 0) {
            return pattern_outcome::write_failed;
        }
    } while (platform::find_next(search, entry));
    if (platform::error failed = platform::search_failed(search); failed.failed()) {
        report_error(argument, failed);
        return pattern_outcome::search_failed;
    }
    return pattern_outcome::listed;
}

// The current directory as the user reached it: $PWD, when it is absolute and
// names the directory we are in, keeps the links the user went through, as
// kpathsea's TEXMF does; otherwise the physical path. Empty when neither is
// had, with the failure in `failed`.
std::string logical_current_directory(platform::error& failed) {
    std::optional<std::string> pwd = platform::get_env("PWD");
    if (pwd && pwd->starts_with('/')) {
        platform::file_identity logical;
        platform::file_identity here;
        if (platform::identity(*pwd, logical).ok() && platform::identity(".", here).ok() && logical == here) {
            return *pwd;
        }
    }
    return platform::current_directory(&failed);
}

}  // namespace

int list_current_directory(listing_output& out) {
    walk_state walk{out};
    platform::error failed;
    std::string current = logical_current_directory(failed);
    if (current.empty()) {
        report_error(".", failed);
        return -1;
    }
    if (has_line_end(current)) {
        report(on_one_line(current), line_end_left_out);
        return -1;
    }
    // Listed as it is, not looked up by a search, so that a current directory
    // whose name begins with "." is listed too.
    std::vector<top_directory> top{{current, path_origin::found, ".", "", false}};
    return list_top(top, walk);
}

int list_arguments(std::span<const std::string> arguments, listing_output& out) {
    walk_state walk{out};
    std::vector<top_directory> top;
    for (const std::string& argument : arguments) {
        if (has_line_end(argument)) {
            report(on_one_line(argument), line_end_left_out);
            ++walk.failures;
        } else if (names_directory(argument)) {
            top.push_back({argument, path_origin::typed, argument, "", false});
        } else {
            pattern_outcome outcome = list_pattern(argument, top, walk);
            if (outcome == pattern_outcome::write_failed) return -1;
            if (outcome == pattern_outcome::search_failed) ++walk.failures;
        }
    }
    return list_top(top, walk);
}
