#include "wipetree/wipe.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/helpers.h"
#include "common/tree_walk.h"
#include "platform/platform.h"

namespace {

constexpr unsigned search_mask =
    platform::attr_read_only | platform::attr_hidden | platform::attr_system | platform::attr_directory;

// Owner read, write and search: what removing a directory's entries needs.
constexpr std::uint32_t owner_access = 0700;

// What the walk keeps per directory: where its path ends in the shared path
// buffer, and what was done to it.
struct level_data {
    std::size_t path_size = 0;    // of its path, at the start of the path buffer
    std::size_t prefix_size = 0;  // of that path with the separator its entries follow
    // False for the directory a name was typed in: it stays, so its mode is
    // not the program's to change.
    bool may_change_mode = true;
    bool made_accessible = false;
    // Something below it stays, declined or not removable: so does it.
    bool keeps_something = false;
};

using directory_level = walk_level<level_data>;

// One run of wipe_matches: the settings, the path of the entry at hand, and
// whether anything the user did not decline stayed.
struct wipe_run {
    const wipe_settings& settings;
    std::string path;
    bool& failed;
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
    if (!level.data.may_change_mode || level.data.made_accessible) return false;
    level.data.made_accessible = true;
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
// accessible first. Failures are reported with `path`; one that is not just
// a directory kept by what stayed inside it counts for the exit status.
void remove_entry(wipe_run& run, directory_level& level, std::string_view name, remove_fn remove,
                  bool keeps_something) {
    platform::error failed = remove(level.handle, name);
    if (failed.ok()) return;
    if (failed.is_access_denied() && make_accessible(level)) {
        failed = remove(level.handle, name);
        if (failed.ok()) return;
    }
    report_error(run.path, failed);
    level.data.keeps_something = true;
    if (!keeps_something) run.failed = true;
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

// The search of `level` for `wildcard`: files are handled as they are found,
// subdirectories are kept for later.
void search_level(wipe_run& run, directory_level& level, std::string_view wildcard) {
    platform::directory_search search;
    platform::found_entry entry;
    for (bool found = platform::find_first_in(search, level.handle, wildcard, search_mask, entry); found;
         found = platform::find_next(search, entry)) {
        if (entry.name == "." || entry.name == "..") continue;
        if ((entry.attributes & platform::attr_directory) != 0) {
            level.pending.push_back({std::move(entry.name), false});
            continue;
        }
        run.path.resize(level.data.prefix_size);
        run.path += folded_name(entry.name);
        if (confirmed(run.settings, run.path, "remove")) {
            remove_entry(run, level, entry.name, platform::remove_file_at, false);
        } else {
            level.data.keeps_something = true;
        }
    }
}

// The remover's part of the walk: a question before each descent, the
// directory removed once its entries are handled.
struct remover {
    using data = level_data;
    // Each directory is removed from its parent's handle.
    bool needs_handle(const directory_level&) const { return true; }
    wipe_run& run;

    walk_step enter(directory_level& parent, const walk_child& child, directory_level& level) {
        run.path.resize(parent.data.prefix_size);
        run.path += folded_name(child.name);
        if (!confirmed(run.settings, run.path, "recursively descend directory")) {
            parent.data.keeps_something = true;
            return walk_step::skip;
        }
        level.handle = open_accessible(parent, child.name);
        if (!level.handle.is_open()) {
            report_error(run.path, level.handle.failure());
            parent.data.keeps_something = true;
            run.failed = true;
            return walk_step::skip;
        }
        level.data.path_size = run.path.size();
        if (!run.path.empty() && run.path.back() != '/') run.path += '/';
        level.data.prefix_size = run.path.size();
        search_level(run, level, run.settings.all_entries);
        return walk_step::go_on;
    }

    void leave(directory_level& parent, directory_level& done) {
        run.path.resize(done.data.path_size);
        if (!parent.handle.is_open()) return;
        remove_entry(run, parent, done.name, platform::remove_directory_at, done.data.keeps_something);
    }

    void short_of_descriptors() {}

    void lost(directory_level& level) {
        report_error(std::string_view(run.path).substr(0, level.data.path_size), platform::no_such_file());
        level.data.keeps_something = true;
        run.failed = true;
    }
};

}  // namespace

bool wipe_matches(const wipe_settings& settings, std::string_view pattern) {
    // The directory part is split off where the search splits it: '/' and
    // '\\' separate, a drive colon is plain text here.
    std::size_t cut = pattern.find_last_of("/\\");
    std::string_view directory = cut == std::string_view::npos ? "" : pattern.substr(0, cut + 1);
    directory_level top;
    top.handle = platform::open_directory(directory.empty() ? "." : directory);
    if (!top.handle.is_open()) return true;
    top.data.path_size = directory.size();
    top.data.prefix_size = directory.size();
    top.data.may_change_mode = false;
    bool failed = false;
    wipe_run run{settings, std::string(directory), failed};
    search_level(run, top, pattern.substr(directory.size()));
    remover walk{run};
    walk_tree(walk, std::move(top));
    return !failed;
}
