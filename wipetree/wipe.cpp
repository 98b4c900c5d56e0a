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
constexpr int held_levels = 64;

// A directory whose entries are being handled.
struct directory_level {
    platform::directory_handle handle;
    std::string path;    // as messages show it
    std::string prefix;  // what the paths of its entries start with
    // False for the directory a name was typed in: it stays, so its mode is
    // not the program's to change.
    bool may_change_mode = true;
    bool made_accessible = false;
};

// A subdirectory found by the search, to be handled after the search ends.
struct pending_subdir {
    std::string name;   // as found, for the file system
    std::string shown;  // after normalize_name, for messages
};

bool confirmed(const wipe_settings& settings, std::string_view path, std::string_view question) {
    if (settings.force) return true;
    std::string prompt(path);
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
    if (platform::status(level.handle, status) != 0 || (status.mode & owner_access) == owner_access) return false;
    platform::set_mode(level.handle, status.mode | owner_access);
    return true;
}

// The same for the subdirectory `name` of `parent`, which could not be opened.
bool make_entry_accessible(const directory_level& parent, std::string_view name) {
    platform::file_status status;
    if (platform::status_at(parent.handle, name, status) != 0 || !status.is_directory ||
        (status.mode & owner_access) == owner_access) {
        return false;
    }
    platform::set_mode_at(parent.handle, name, status.mode | owner_access);
    return true;
}

using remove_fn = int (*)(const platform::directory_handle&, std::string_view);

// Removes the entry `name` of `level`; a directory that denies it is made
// accessible first. Failures are reported with `path`.
void remove_entry(directory_level& level, std::string_view name, const std::string& path, remove_fn remove) {
    if (remove(level.handle, name) == 0) return;
    if (platform::error_is_access_denied() && make_accessible(level) && remove(level.handle, name) == 0) return;
    report_error(path);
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
    if (sub.is_open() || !platform::error_is_access_denied()) return sub;
    if (make_accessible(parent)) {
        sub = platform::open_subdirectory(parent.handle, name);
        if (sub.is_open() || !platform::error_is_access_denied()) return sub;
    }
    if (make_entry_accessible(parent, name)) sub = platform::open_subdirectory(parent.handle, name);
    return sub;
}

// Gives `parent` its handle back through the ".." of `child`, provided that
// is still the directory `parent` was. False when it is not; reported unless
// `child` had lost its own handle already.
bool recover_handle(directory_level& parent, const directory_level& child, const platform::file_identity& was) {
    if (!child.handle.is_open()) return false;
    platform::directory_handle above = platform::open_subdirectory(child.handle, "..");
    platform::file_identity now;
    if (above.is_open() && platform::identity(above, now) == 0 && now == was) {
        parent.handle = std::move(above);
        return true;
    }
    if (above.is_open()) platform::set_error_not_found();
    report_error(parent.path);
    return false;
}

std::string prefix_inside(std::string_view path) {
    std::string prefix(path);
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    return prefix;
}

void wipe_entries(const wipe_settings& settings, directory_level& level, std::string_view wildcard, int depth);

// Empties the subdirectory `sub` of `parent`, shown as `path`, and removes it.
void wipe_subdirectory(const wipe_settings& settings, directory_level& parent, const pending_subdir& sub,
                       const std::string& path, int depth) {
    directory_level level;
    level.handle = open_accessible(parent, sub.name);
    if (!level.handle.is_open()) {
        report_error(path);
        return;
    }
    level.path = path;
    level.prefix = prefix_inside(path);

    platform::file_identity parent_identity;
    bool release = depth >= held_levels && platform::identity(parent.handle, parent_identity) == 0;
    if (release) parent.handle = {};
    wipe_entries(settings, level, settings.all_entries, depth + 1);
    if (release && !recover_handle(parent, level, parent_identity)) return;
    level.handle = {};
    remove_dir_entry(parent, sub.name, path);
}

// The search of `level` for `wildcard`: files are handled as they are found,
// subdirectories after the search has ended, the last found first.
void wipe_entries(const wipe_settings& settings, directory_level& level, std::string_view wildcard, int depth) {
    std::vector<pending_subdir> pending;
    std::string path = level.prefix;
    const std::size_t base = path.size();
    {
        platform::directory_search search;
        platform::found_entry entry;
        for (bool found = platform::find_first_in(search, level.handle, wildcard, search_mask, entry); found;
             found = platform::find_next(search, entry)) {
            if (entry.name == "." || entry.name == "..") continue;
            std::string shown = entry.name;
            normalize_name(shown);
            if ((entry.attributes & platform::attr_directory) != 0) {
                pending.push_back({std::move(entry.name), std::move(shown)});
                continue;
            }
            path.resize(base);
            path += shown;
            if (confirmed(settings, path, "remove")) remove_file_entry(level, entry.name, path);
        }
    }
    for (; !pending.empty(); pending.pop_back()) {
        const pending_subdir& sub = pending.back();
        path.resize(base);
        path += sub.shown;
        if (confirmed(settings, path, "recursively descend directory")) {
            wipe_subdirectory(settings, level, sub, path, depth);
            // Lost on the way back up from a tree that was moved meanwhile.
            if (!level.handle.is_open()) return;
        }
    }
}

}  // namespace

void wipe_matches(const wipe_settings& settings, std::string_view pattern) {
    // The directory part is split off where the search splits it: '/' and
    // '\\' separate, a drive colon is plain text here.
    std::size_t cut = pattern.find_last_of("/\\");
    std::string_view directory = cut == std::string_view::npos ? "" : pattern.substr(0, cut + 1);
    directory_level level;
    level.handle = platform::open_directory(directory.empty() ? "." : directory);
    if (!level.handle.is_open()) return;
    level.path = directory;
    level.prefix = directory;
    level.may_change_mode = false;
    wipe_entries(settings, level, pattern.substr(directory.size()), 0);
}
