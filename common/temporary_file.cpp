/*
 * Creates files and directories under randomly drawn names, and empties and removes such a
 * directory. Both file functions pass their way of opening to create_drawn, which draws again only
 * while the name is taken. make_own_directory has its own loop, because it must also record the
 * identity of what it made; remove_own_directory later compares that identity before it removes
 * the name.
 */
#include "common/temporary_file.h"

#include "common/helpers.h"

#include <vector>

namespace {

// Draws before giving up: with names nobody can predict, a name is taken
// this often in a row only where nearly all of them are.
constexpr int draws = 100;

template <class Open>
platform::file_handle create_drawn(std::string_view prefix, std::string_view suffix, std::string& name,
                                   const Open& open) {
    platform::file_handle file;
    for (int draw = 0; draw < draws; ++draw) {
        // Each draw assigns `name` afresh, so the suffix of an earlier draw does not pile up.
        platform::error no_name = unpredictable_name(prefix, 5, name);
        name += suffix;
        if (no_name.failed()) {
            file.failure = no_name;
            return file;
        }
        file = open(name);
        // A failure other than a taken name would meet the next name too, so it is returned at
        // once.
        if (file.is_open() || !file.failure.is_name_taken()) return file;
    }
    return file;
}

std::string joined(std::string parent, std::string_view name) {
    if (parent == ".") parent.clear();
    return append_found(parent, name);
}

}  // namespace

platform::error unpredictable_name(std::string_view prefix, int digits, std::string& name) {
    static constexpr std::string_view hexadecimal = "0123456789abcdef";
    name = prefix;
    std::uint32_t value = 0;
    platform::error failed = platform::unpredictable_value(value);
    // The lowest four bits come first: 0x2f with two digits gives "f2". Past eight digits the 32
    // bits are used up and only "0" would follow.
    for (int i = 0; i < digits; ++i, value >>= 4) name += failed.ok() ? hexadecimal[value & 0xf] : 'X';
    return failed;
}

platform::file_handle create_temporary(std::string_view prefix, std::string_view suffix, std::uint32_t mode,
                                       std::string& name) {
    return create_drawn(prefix, suffix, name, [mode](const std::string& drawn) {
        // Exclusive creation makes an existing name a failure, which is what sends create_drawn to
        // its next draw.
        return platform::open_file(drawn, platform::open_mode::create_exclusive, mode);
    });
}

platform::file_handle create_temporary_at(const platform::directory_handle& dir, std::string_view prefix,
                                          std::string_view suffix, std::uint32_t mode, std::string& name) {
    return create_drawn(prefix, suffix, name, [&dir, mode](const std::string& drawn) {
        return platform::open_file_at(dir, drawn, platform::open_mode::create_exclusive, mode);
    });
}

platform::error make_own_directory(const std::string& parent, std::string_view prefix, std::uint32_t mode,
                                   own_directory& out) {
    out = {};
    out.above = platform::open_directory(parent.empty() ? "." : parent);
    if (!out.above.is_open()) return out.above.failure();
    platform::error failure;
    for (int draw = 0; draw < draws; ++draw) {
        failure = unpredictable_name(prefix, 6, out.name);
        // Set before the failure is looked at, so that a message has a path even when no digits
        // could be drawn.
        out.path = joined(parent, out.name);
        if (failure.failed()) break;
        out.handle = platform::make_subdirectory(out.above, out.name, mode);
        failure = out.handle.failure();
        if (out.handle.is_open()) failure = platform::identity(out.handle, out.identity);
        if (failure.ok()) return {};
        // The directory was made but its identity could not be read. Without that,
        // remove_own_directory could not recognise it later, so it is removed here and the handle
        // closed.
        if (out.handle.is_open()) {
            (void)platform::remove_directory_at(out.above, out.name);
            out.handle = {};
        }
        if (!failure.is_name_taken()) break;
    }
    return failure;
}

// Any failure to read the status counts as no entry, not only a missing name.
bool has_entry(const own_directory& dir, const std::string& name) {
    platform::file_status found;
    return platform::status_at(dir.handle, name, found).ok();
}

void remove_own_directory(const own_directory& dir) {
    // After a failed make_own_directory the handle is closed, and there is nothing to remove.
    if (!dir.handle.is_open()) return;
    // The names first: a search reads the directory while it is changed.
    std::vector<std::string> names;
    platform::directory_search search;
    platform::found_entry entry;
    for (bool found = platform::find_first_in(search, dir.handle, "*", 0, entry); found;
         found = platform::find_next(search, entry)) {
        names.push_back(entry.name);
    }
    search = {};
    for (const std::string& name : names) (void)platform::remove_file_at(dir.handle, name);
    // The name may lead to something else by now, so it is opened afresh and compared with the
    // recorded identity; if they differ, what stands there is left alone.
    platform::directory_handle at_name = platform::open_subdirectory(dir.above, dir.name);
    platform::file_identity now;
    if (at_name.is_open() && platform::identity(at_name, now).ok() && now == dir.identity) {
        (void)platform::remove_directory_at(dir.above, dir.name);
    }
}
