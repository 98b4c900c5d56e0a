#include "fontsmith/filename_database.h"

#include "common/helpers.h"
#include "platform/platform.h"

std::string database_directory(std::string_view path, std::string_view current_directory) {
    std::size_t cut = path.find_last_of("/\\");
    std::string_view directory = cut == std::string_view::npos ? std::string_view{} : path.substr(0, cut + 1);
    std::string joined;
    if (directory.empty() || (directory[0] != '/' && directory[0] != '\\')) joined = current_directory;
    append_found(joined, directory);
    std::string clean;
    for (char c : joined) {
        if (c == '\\') c = '/';
        if (c == '/' && !clean.empty() && clean.back() == '/') continue;
        clean.push_back(c);
    }
    if (clean.size() > 1 && clean.back() == '/') clean.pop_back();
    return clean;
}

bool database_lists(std::string_view database, std::string_view root, std::string_view directory,
                    std::string_view name) {
    bool in_directory = false;
    for (std::size_t at = 0; at < database.size();) {
        std::size_t end = database.find('\n', at);
        if (end == std::string_view::npos) end = database.size();
        std::string_view line = database.substr(at, end - at);
        at = end + 1;
        // A header as kpathsea takes one: absolute, or relative to the tree
        // with "./" or "../".
        if (line.ends_with(':') && (line.starts_with('/') || line.starts_with("./") || line.starts_with("../"))) {
            std::string_view header = line.substr(0, line.size() - 1);
            if (header.starts_with('/')) {
                in_directory = header == directory;
            } else {
                if (header.starts_with("./")) header.remove_prefix(2);
                in_directory = directory.size() == root.size() + 1 + header.size() && directory.starts_with(root) &&
                               directory[root.size()] == '/' && directory.ends_with(header);
            }
        } else if (in_directory && line == name) {
            return true;
        }
    }
    return false;
}

problem add_to_database(std::string_view root, std::string_view path) {
    std::string database(root);
    append_typed(database, "ls-R");
    if (!platform::exists(database)) return std::nullopt;
    std::size_t cut = path.find_last_of("/\\");
    std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
    platform::error no_directory;
    std::string current = platform::current_directory(&no_directory);
    if (current.empty() && (path.empty() || (path[0] != '/' && path[0] != '\\'))) {
        return error_line(database, no_directory);
    }
    std::string directory = database_directory(path, current);
    if (directory.find_first_of("\r\n") != std::string::npos || name.find_first_of("\r\n") != std::string_view::npos) {
        return shown_name(path) + ": not added to " + shown_name(database) + ": its name holds a line end.\n";
    }
    platform::file_handle file = platform::open_file(database, platform::open_mode::append_regular);
    if (!file.is_open()) return error_line(database, file.failure);
    std::string section = "\n" + directory + ":\n" + std::string(name) + "\n";
    // The lock keeps other runs' sections out between the length taken and
    // a cut back to it. A run holds it for one write; anyone who may read
    // ls-R may hold it for ever.
    constexpr std::uint32_t lock_wait_ms = 2000;
    std::uint64_t length = 0;
    platform::error failed = platform::lock_file(file, lock_wait_ms);
    if (failed.ok()) failed = platform::file_size(file, length);
    // Under the same hold of the lock as the append: a run that begins
    // after another filed the same font replaces that font, and must not
    // list it again.
    std::string listed;
    if (failed.ok()) failed = platform::read_all(file, listed);
    bool already = failed.ok() && database_lists(listed, database_directory(database, current), directory, name);
    if (failed.ok() && !already) {
        failed = platform::write_all(file, section);
        // Part of a section would read as a bogus entry after the next one.
        if (failed.failed()) (void)platform::resize_file(file, length);
    }
    platform::error not_closed = platform::close_file(file);
    if (failed.is_still_locked()) return shown_name(database) + ": still locked by another process after 2 seconds\n";
    if (failed.failed() || not_closed.failed()) return error_line(database, failed.failed() ? failed : not_closed);
    return std::nullopt;
}
