#include "wipetree/wipe.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/helpers.h"
#include "platform/platform.h"

namespace {

constexpr unsigned search_mask =
    platform::attr_read_only | platform::attr_hidden | platform::attr_system | platform::attr_directory;

// Owner read, write and search: what removing a directory's entries needs.
constexpr std::uint32_t owner_access = 0700;

// Directory handles kept open on the way down. Below this depth a directory's
// handle is closed while its subdirectory is emptied and opened again through
// the subdirectory's "..", so a tree of any depth needs only a few handles.
constexpr std::size_t held_levels = 64;

// A subdirectory found by the search, to be handled after the search ends.
struct pending_subdir {
    std::string name;   // as found, for the file system
    std::string shown;  // after normalize_name, for messages
};

// A directory whose entries are being handled: one level of the walk.
struct directory_level {
    platform::directory_handle handle;
    std::string name;            // as found in the level above
    std::size_t path_size = 0;   // of its path, at the start of the walk's path buffer
    std::size_t prefix_size = 0; // of that path with the separator its entries follow
    std::vector<pending_subdir> pending;  // the last found at the back
    // The level above has closed its handle while this one is worked on.
    bool released_parent = false;
    platform::file_identity parent_identity;
    // False for the directory a name was typed in: it stays, so its mode is
    // not the program's to change.
    bool may_change_mode = true;
    bool made_accessible = false;
};

bool confirmed(const wipe_settings& settings, std::string_view path, std::string_view question) {
    if (settings.force) return true;
    std::string prompt = shown_name(path);
    prompt += ": ";
    prompt += question;
    prompt += " ? (y/n) ";
    std::fwrite(prompt.data(), 1, prompt.size(), stderr);
    return ask_yes_no(other_key::ignore);
}

// Adds owner read, write and search to the directory, once. True when it
// tried, so that the denied operation is tried again: that then succeeds,
// or fails with its own error rather than the mode change's.
bool make_accessible(directory_level& level) {
    if (!level.may_change_mode || level.made_accessible) return false;
    level.made_accessible = true;
    platform::file_status status;
    if (platform::status(level.handle, status).failed() || (status.mode & owner_access) == owner_access) return false;
    (void)platform::set_mode(level.handle, status.mode | owner_access);
    return true;
}

// The same for the subdirectory `name` of `parent`, which could not be opened.
bool make_entry_accessible(const directory_level& parent, std::string_view name) {
    platform::file_status status;
    if (platform::status_at(parent.handle, name, status).failed() || !status.is_directory ||
        (status.mode & owner_access) == owner_access) {
        return false;
    }
    (void)platform::set_mode_at(parent.handle, name, status.mode | owner_access);
    return true;
}

using remove_fn = platform::error (*)(const platform::directory_handle&, std::string_view);

// Removes the entry `name` of `level`; a directory that denies it is made
// accessible first. Failures are reported with `path`.
void remove_entry(directory_level& level, std::string_view name, const std::string& path, remove_fn remove) {
    platform::error failed = remove(level.handle, name);
    if (failed.ok()) return;
    if (failed.is_access_denied() && make_accessible(level)) {
        failed = remove(level.handle, name);
        if (failed.ok()) return;
    }
    report_error(path, failed);
}

void remove_file_entry(directory_level& level, std::string_view name, const std::string& path) {
    remove_entry(level, name, path, platform::remove_file_at);
}

void remove_dir_entry(directory_level& level, std::string_view name, const std::string& path) {
    remove_entry(level, name, path, platform::remove_directory_at);
}

// Opens the subdirectory `name` of `parent`, never through a link. When it is
// denied, the parent and then the subdirectory itself are made accessible.
platform::directory_handle open_accessible(directory_level& parent, std::string_view name) {
    platform::directory_handle sub = platform::open_subdirectory(parent.handle, name);
    if (sub.is_open() || !sub.failure().is_access_denied()) return sub;
    if (make_accessible(parent)) {
        sub = platform::open_subdirectory(parent.handle, name);
        if (sub.is_open() || !sub.failure().is_access_denied()) return sub;
    }
    if (make_entry_accessible(parent, name)) sub = platform::open_subdirectory(parent.handle, name);
    return sub;
}

// Gives `parent` its handle back through the ".." of `child`, provided that
// is still the directory `parent` was. False when it is not; reported, with
// the parent's path at the start of `path`, unless `child` had lost its own
// handle already.
bool recover_handle(directory_level& parent, const directory_level& child, const std::string& path) {
    if (!child.handle.is_open()) return false;
    platform::directory_handle above = platform::open_subdirectory(child.handle, "..");
    platform::file_identity now;
    if (above.is_open() && platform::identity(above, now).ok() && now == child.parent_identity) {
        parent.handle = std::move(above);
        return true;
    }
    report_error(path.substr(0, parent.path_size), above.is_open() ? platform::no_such_file() : above.failure());
    return false;
}

// The search of `level` for `wildcard`: files are handled as they are found,
// subdirectories are kept for later. `path` holds the prefix of the entries.
void search_level(const wipe_settings& settings, directory_level& level, std::string_view wildcard,
                  std::string& path) {
    platform::directory_search search;
    platform::found_entry entry;
    for (bool found = platform::find_first_in(search, level.handle, wildcard, search_mask, entry); found;
         found = platform::find_next(search, entry)) {
        if (entry.name == "." || entry.name == "..") continue;
        std::string shown = entry.name;
        normalize_name(shown);
        if ((entry.attributes & platform::attr_directory) != 0) {
            level.pending.push_back({std::move(entry.name), std::move(shown)});
            continue;
        }
        path.resize(level.prefix_size);
        path += shown;
        if (confirmed(settings, path, "remove")) remove_file_entry(level, entry.name, path);
    }
}

// Enters the subdirectory `sub` of the innermost level, shown as `path`:
// a new level, searched. False when it cannot be opened (reported).
bool enter(const wipe_settings& settings, std::vector<directory_level>& levels, pending_subdir& sub,
           std::string& path) {
    directory_level level;
    level.handle = open_accessible(levels.back(), sub.name);
    if (!level.handle.is_open()) {
        report_error(path, level.handle.failure());
        return false;
    }
    level.name = std::move(sub.name);
    level.path_size = path.size();
    if (!path.empty() && path.back() != '/') path += '/';
    level.prefix_size = path.size();
    directory_level& parent = levels.back();
    level.released_parent = levels.size() > held_levels && platform::identity(parent.handle, level.parent_identity).ok();
    if (level.released_parent) parent.handle = {};
    levels.push_back(std::move(level));
    search_level(settings, levels.back(), settings.all_entries, path);
    return true;
}

// Leaves the innermost level, whose entries have all been handled, and
// removes its directory from the level above.
void leave(std::vector<directory_level>& levels, std::string& path) {
    directory_level done = std::move(levels.back());
    levels.pop_back();
    directory_level& parent = levels.back();
    path.resize(done.path_size);
    if (done.released_parent && !recover_handle(parent, done, path)) {
        // Lost: what is left of the level above cannot be reached safely.
        parent.pending.clear();
        return;
    }
    done.handle = {};
    if (parent.handle.is_open()) remove_dir_entry(parent, done.name, path);
}

// Handles the subdirectories found in `top`, each with its whole tree, the
// last found first. The walk keeps its levels on a list of its own, so a
// tree of any depth needs neither deep recursion nor one path per level.
void walk(const wipe_settings& settings, directory_level top, std::string& path) {
    std::vector<directory_level> levels;
    levels.push_back(std::move(top));
    while (true) {
        directory_level& here = levels.back();
        if (here.pending.empty()) {
            if (levels.size() == 1) return;
            leave(levels, path);
            continue;
        }
        pending_subdir sub = std::move(here.pending.back());
        here.pending.pop_back();
        path.resize(here.prefix_size);
        path += sub.shown;
        if (confirmed(settings, path, "recursively descend directory")) enter(settings, levels, sub, path);
    }
}

}  // namespace

void wipe_matches(const wipe_settings& settings, std::string_view pattern) {
    // The directory part is split off where the search splits it: '/' and
    // '\\' separate, a drive colon is plain text here.
    std::size_t cut = pattern.find_last_of("/\\");
    std::string_view directory = cut == std::string_view::npos ? "" : pattern.substr(0, cut + 1);
    directory_level top;
    top.handle = platform::open_directory(directory.empty() ? "." : directory);
    if (!top.handle.is_open()) return;
    top.path_size = directory.size();
    top.prefix_size = directory.size();
    top.may_change_mode = false;
    std::string path(directory);
    search_level(settings, top, pattern.substr(directory.size()), path);
    walk(settings, std::move(top), path);
}
