#include "treelist/listing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/helpers.h"
#include "common/tree_reader.h"
#include "common/tree_walk.h"
#include "platform/platform.h"
#include "treelist/output.h"

namespace {

constexpr unsigned search_mask =
    platform::attr_read_only | platform::attr_hidden | platform::attr_system | platform::attr_directory;

std::string_view all_entries_pattern() { return platform::long_file_names() ? "*" : "*.*"; }

// ls-R is made of lines: a name holding a line end would forge some.
bool has_line_end(std::string_view name) { return name.find_first_of("\n\r") != std::string_view::npos; }

struct identity_hash {
    std::size_t operator()(const platform::file_identity& identity) const {
        return std::hash<std::uint64_t>()(identity.inode * 31 + identity.device);
    }
};

// The subdirectories the lister enters (links aside), so that they can be read ahead.
bool is_entered(std::string_view name) { return !name.starts_with('.') && !has_line_end(name); }

// The name of an entry as its line writes it. Found names are data, written
// as folded_name gives them: a '\\' stays one, so no entry line can begin
// with '/' and be read by kpathsea as a header.
std::string_view line_of(std::string_view name, std::string& folded) {
    if (platform::long_file_names()) return name;
    folded = folded_name(name);
    return folded;
}

// The entry lines of a directory, made by the thread that read it; none where
// a name holds a line end, since that is reported in its place.
bool prepare_lines(const platform::directory_entries& entries, std::string& lines) {
    std::string folded;
    // Every name and its line end, at most: grown a line at a time, the lines
    // would cost the reader several allocations for each directory.
    lines.reserve(entries.names.size() + entries.items.size());
    for (const auto& item : entries.items) {
        std::string_view name = entries.name(item);
        if (name.starts_with('.')) continue;
        if (has_line_end(name)) {
            lines.clear();
            lines.shrink_to_fit();
            return false;
        }
        lines += line_of(name, folded);
        lines += '\n';
    }
    return true;
}

constexpr walk_plan lister_plan{is_entered, true, prepare_lines};

// Worker threads reading ahead: one for each processor to begin with, more
// while the storage rewards them, unless TREELIST_THREADS says how many (0:
// none, the walk reads every directory itself).
tree_reader_ptr start_reader() {
    if (std::optional<std::string> chosen = platform::get_env("TREELIST_THREADS")) {
        return start_tree_reader(lister_plan, static_cast<unsigned>(std::strtoul(chosen->c_str(), nullptr, 10)));
    }
    return start_tree_reader(lister_plan, read_ahead_threads(), reader_growth::as_storage_rewards);
}

// How a name is joined to a directory's path. The DOS rules ('\\', '/' and a
// drive's ':' end a prefix) hold for text the user typed; a path that ends in
// a name from the file system is joined with '/' alone, since such a name may
// hold ':' or '\\' like any other byte.
enum class path_origin { typed, found };

std::string& join(std::string& path, path_origin origin, std::string_view name) {
    return origin == path_origin::typed ? append_typed(path, name) : append_found(path, name);
}

std::string joined(std::string_view path, path_origin origin, std::string_view name) {
    std::string result(path);
    return join(result, origin, name);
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

// The directories above `dir` up to the root of the file system: a link
// that leads to one of them is a loop too.
std::vector<platform::file_identity> identities_above(const platform::directory_handle& dir) {
    std::vector<platform::file_identity> above;
    platform::file_identity below;
    if (platform::identity(dir, below).failed()) return above;
    std::string up = "..";
    platform::file_identity identity;
    // The root is its own parent.
    while (platform::identity_at(dir, up, identity).ok() && !(identity == below)) {
        above.push_back(identity);
        below = identity;
        up += "/..";
    }
    return above;
}

// What the walk keeps per directory.
struct list_data {
    std::size_t path_size = 0;  // of its path, at the start of the path buffer
    path_origin origin = path_origin::found;
    read_directory read;  // its entries, and what is read ahead below it
    std::size_t links_pending = 0;   // links among the subdirectories still to enter
};
using list_level = walk_level<list_data>;

// The lister's part of the walk: a section per directory on the way down;
// a directory reached through a link is entered only when it is neither on
// the current path (a loop) nor listed already, so links cannot make the
// walk go round or fan out. A directory that cannot be read costs its own
// section only.
struct lister {
    using data = list_data;
    // Links are opened through the directory's handle; planned
    // subdirectories too, once the reader has given its own up.
    static bool needs_handle(const list_level& level) {
        if (level.pending.empty()) return false;
        return level.data.links_pending > 0 || !reads_planned_alone(level.data.read);
    }
    listing_output& out;
    tree_reader& reader;
    std::string path = {};  // of the directory at hand
    // The directories above the starting one and those on the walk's path.
    std::vector<platform::file_identity> on_path = {};
    // Every directory listed so far: a link to one of them is not entered
    // again. Kept in a plain list, which costs the walk little, and put into
    // a set for the lookups only as links are met: most trees have none.
    std::vector<platform::file_identity> entered = {};
    std::unordered_set<platform::file_identity, identity_hash> entered_lookup = {};
    std::size_t looked_up = 0;  // of `entered`, in `entered_lookup`
    int failures = 0;

    bool is_listed(const platform::file_identity& identity) {
        for (; looked_up < entered.size(); ++looked_up) entered_lookup.insert(entered[looked_up]);
        return entered_lookup.contains(identity);
    }

    std::string search_pattern() const { return joined(path, path_origin::found, all_entries_pattern()); }

    // The subdirectories of `level` to enter, and the links to them.
    void plan_subdirectories(list_level& level, const platform::directory_entries::item& item,
                             std::string_view name) {
        bool is_directory = (item.attributes & platform::attr_directory) != 0;
        if (is_directory || (item.is_link && item.leads_to_directory)) {
            level.pending.push_back({std::string(name), !is_directory});
            if (!is_directory) ++level.data.links_pending;
        }
    }

    // Writes the entries of `level` one by one, reporting those left out;
    // false when the output failed.
    bool list_each_entry(list_level& level) {
        const platform::directory_entries& entries = entries_of(level.data.read);
        std::string folded;
        for (const auto& item : entries.items) {
            std::string_view name = entries.name(item);
            if (name.starts_with('.')) continue;
            if (has_line_end(name)) {
                report(std::string_view(path).substr(0, level.data.path_size), line_end_left_out);
                ++failures;
                continue;
            }
            plan_subdirectories(level, item, name);
            if (write_line(out, line_of(name, folded))) return false;
        }
        return true;
    }

    // Writes the entries of `level` and plans its subdirectories; false when
    // the output failed.
    bool list_entries(list_level& level) {
        const platform::directory_entries& entries = entries_of(level.data.read);
        if (const std::string* lines = prepared_of(level.data.read)) {
            // No name holds a line end: the lines are all there is to write.
            for (const auto& item : entries.items) {
                if ((item.attributes & platform::attr_directory) == 0 && !item.is_link) continue;
                std::string_view name = entries.name(item);
                if (!name.starts_with('.')) plan_subdirectories(level, item, name);
            }
            if (write_lines(out, *lines)) return false;
        } else if (!list_each_entry(level)) {
            return false;
        }
        if (entries.failure.failed()) {
            // What was read is listed; the directory counts as not read.
            path.resize(level.data.path_size);
            report_error(joined(path, level.data.origin, all_entries_pattern()), entries.failure);
            ++failures;
        }
        return true;
    }

    // Starts the section of `read`, at `path`, and lists its entries.
    unsigned start_section(read_directory read, list_level& level) {
        entered.push_back(read.identity);
        if (write_header(out, path)) return walk_stop;
        level.identity = read.identity;
        level.identity_known = true;
        level.handle = std::move(read.handle);
        level.data.path_size = path.size();
        level.data.read = std::move(read);
        on_path.push_back(level.identity);
        return list_entries(level) ? walk_enter | walk_again : walk_stop;
    }

    // A directory that cannot be opened: reported, with an empty section.
    unsigned unreadable(path_origin origin, platform::error failure) {
        report_error(joined(path, origin, all_entries_pattern()), failure);
        ++failures;
        return write_header(out, path) ? walk_stop : 0u;
    }

    platform::directory_handle open_link(const list_level& parent, const std::string& name) {
        platform::directory_handle dir = platform::open_linked_directory(parent.handle, name);
        if (dir.failure().is_out_of_descriptors()) {
            // The workers give theirs back.
            give_back_descriptors(reader);
            dir = platform::open_linked_directory(parent.handle, name);
        }
        return dir;
    }

    unsigned enter(list_level& parent, const walk_child& child, list_level& level) {
        path.resize(parent.data.path_size);
        join(path, parent.data.origin, folded_name(child.name));
        level.data.origin = path_origin::found;
        if (child.through_link) --parent.data.links_pending;
        if (!child.through_link) {
            read_directory read = read_subdirectory(reader, parent.data.read, parent.handle, child.name);
            if (read.record == nullptr) return unreadable(path_origin::found, read.failure);
            return start_section(std::move(read), level);
        }
        platform::directory_handle dir = open_link(parent, child.name);
        if (!dir.is_open()) return unreadable(path_origin::found, dir.failure());
        platform::file_identity identity;
        if (platform::identity(dir, identity).ok()) {
            if (std::find(on_path.begin(), on_path.end(), identity) != on_path.end()) {
                report(path, "directory loop, not entered.");
                return 0;
            }
            if (is_listed(identity)) {
                report(path, "already listed, not entered.");
                return 0;
            }
        }
        return start_section(read_now(reader, std::move(dir), &parent.data.read), level);
    }

    // The directory could not be opened again while its subdirectories were
    // listed (it was moved away, or the open failed): the rest of it is left
    // out, and the reason reported.
    void lost(list_level& level, platform::error why) {
        path.resize(level.data.path_size);
        report_error(joined(path, level.data.origin, all_entries_pattern()), why);
        ++failures;
    }

    unsigned visit(walk_visit<list_data>& at) {
        switch (at.moment) {
            case walk_moment::down: return enter(*at.parent, *at.child, *at.level);
            case walk_moment::up:
                on_path.pop_back();
                let_go(reader, std::move(at.level->data.read));
                return 0;
            case walk_moment::handle: return needs_handle(*at.level) ? 0u : walk_no_handle;
            case walk_moment::lost: lost(*at.level, at.why); return 0;
            case walk_moment::short_of_descriptors: give_back_descriptors(reader); return 0;
        }
        return 0;
    }
};

// A directory named by the arguments, listed after all arguments are read.
struct top_directory {
    std::string path;  // as the listing writes it
    path_origin origin;
    std::string opened;  // the directory opened by its path, links followed
    std::string entry;   // when not empty: the entry of `opened` to list
    bool is_link = false;
    platform::backslash reading = platform::backslash::separates;  // of `opened`
};

platform::directory_handle open_top(const top_directory& top) {
    platform::directory_handle dir =
        platform::open_directory(top.opened.empty() ? "." : top.opened, platform::directory_use::read, top.reading);
    if (top.entry.empty() || !dir.is_open()) return dir;
    return top.is_link ? platform::open_linked_directory(dir, top.entry) : platform::open_subdirectory(dir, top.entry);
}

// Lists the top directories from the back, each with its whole tree.
problem list_top(std::vector<top_directory>& top, lister& walk) {
    for (; !top.empty(); top.pop_back()) {
        const top_directory& top_dir = top.back();
        walk.path = top_dir.path;
        platform::directory_handle dir = open_top(top_dir);
        if (!dir.is_open()) {
            if ((walk.unreadable(top_dir.origin, dir.failure()) & walk_stop) != 0) return problem::already_reported();
            continue;
        }
        walk.on_path = identities_above(dir);
        list_level level;
        level.data.origin = top_dir.origin;
        // The walk finds the directories below again from here.
        platform::directory_handle top_handle = dir;
        if ((walk.start_section(read_now(walk.reader, std::move(dir), nullptr), level) & walk_stop) != 0) {
            return problem::already_reported();
        }
        level.handle = std::move(top_handle);
        if (!walk_tree(walk, std::move(level))) return problem::already_reported();
    }
    return walk.failures == 0 ? problem() : problem::already_reported();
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

// An argument as typed, the way ls takes one.
struct typed_argument {
    std::string text;  // a trailing '/' dropped: it names the directory before it
    std::string_view as_typed;
    platform::backslash reading = platform::backslash::separates;
    bool directories_only = false;  // it ended in '/'
};

typed_argument read_argument(std::string_view argument) {
    typed_argument typed{std::string(argument), argument};
    typed.directories_only = drop_trailing_separators(typed.text);
    typed.reading = backslash_reading(typed.text);
    if (typed.reading == platform::backslash::separates && drop_trailing_separators(typed.text, "/\\")) {
        typed.directories_only = true;
    }
    return typed;
}

// Writes the files a pattern argument matches as bare names and adds the
// directories it matches to `top`. The pattern's last component is what
// follows its last '\\' or '/' (only '/' in a name that exists as typed):
// the search looks in the directory before it. An argument that ended in
// '/' matches directories alone.
pattern_outcome list_pattern(const typed_argument& typed, std::vector<top_directory>& top, lister& walk) {
    const std::string& argument = typed.text;
    std::size_t cut = argument.find_last_of(typed.reading == platform::backslash::separates ? "/\\" : "/");
    std::string typed_dir = cut == std::string::npos ? "" : argument.substr(0, cut + 1);
    platform::directory_handle dir =
        platform::open_directory(typed_dir.empty() ? "." : typed_dir, platform::directory_use::read, typed.reading);
    platform::directory_search search;
    platform::found_entry entry;
    if (!dir.is_open() ||
        !platform::find_first_in(search, dir, std::string_view(argument).substr(typed_dir.size()), search_mask, entry)) {
        report_error(typed.as_typed, dir.is_open() ? platform::search_failed(search) : dir.failure());
        return pattern_outcome::search_failed;
    }
    bool took_directory = false;
    bool left_out_file = false;  // matched, but not a directory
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
            top.push_back({typed_dir + folded_name(entry.name), path_origin::found, typed_dir, entry.name,
                           is_linked_directory, typed.reading});
            took_directory = true;
        } else if (typed.directories_only) {
            left_out_file = true;
        } else if (write_line(walk.out, folded_name(entry.name))) {
            return pattern_outcome::write_failed;
        }
    } while (platform::find_next(search, entry));
    platform::error failed = platform::search_failed(search);
    if (failed.ok() && left_out_file && !took_directory) failed = platform::not_a_directory();
    if (failed.failed()) {
        report_error(typed.as_typed, failed);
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

problem list_current_directory(listing_output& out) {
    tree_reader_ptr reader = start_reader();
    lister walk{out, *reader};
    platform::error failed;
    std::string current = logical_current_directory(failed);
    if (current.empty()) {
        report_error(".", failed);
        return problem::already_reported();
    }
    if (has_line_end(current)) {
        report(on_one_line(current), line_end_left_out);
        return problem::already_reported();
    }
    // Listed as it is, not looked up by a search, so that a current directory
    // whose name begins with "." is listed too.
    std::vector<top_directory> top{{current, path_origin::found, ".", "", false}};
    return list_top(top, walk);
}

problem list_arguments(std::span<const std::string> arguments, listing_output& out) {
    tree_reader_ptr reader = start_reader();
    lister walk{out, *reader};
    std::vector<top_directory> top;
    for (const std::string& argument : arguments) {
        if (has_line_end(argument)) {
            report(on_one_line(argument), line_end_left_out);
            ++walk.failures;
        } else if (names_directory(argument)) {
            top.push_back({argument, path_origin::typed, argument, "", false});
        } else if (typed_argument typed = read_argument(argument); names_directory(typed.text)) {
            // "x/./" is "x/.", "//" the root.
            top.push_back({typed.text, path_origin::typed, typed.text, "", false, typed.reading});
        } else {
            pattern_outcome outcome = list_pattern(typed, top, walk);
            if (outcome == pattern_outcome::write_failed) return problem::already_reported();
            if (outcome == pattern_outcome::search_failed) ++walk.failures;
        }
    }
    return list_top(top, walk);
}
