#include "fontsmith/filename_database.h"

#include <algorithm>
#include <functional>

#include "common/helpers.h"
#include "platform/platform.h"

std::string database_directory(std::string_view path, std::string_view current_directory) {
    std::size_t cut = path.find_last_of("/\\");
    std::string_view directory = cut == std::string_view::npos ? std::string_view{} : path.substr(0, cut + 1);
    std::string joined = absolute_from(std::string(current_directory), directory);
    std::string clean;
    for (char c : joined) {
        if (c == '\\') c = '/';
        if (c == '/' && !clean.empty() && clean.back() == '/') continue;
        clean.push_back(c);
    }
    drop_trailing_separators(clean);
    return clean;
}

namespace {

// Whether the ls-R line `line` is a header, as kpathsea takes one: ends in
// ':', absolute, or relative to the tree with "./" or "../"; and if so,
// whether it names `directory`.
bool is_header(std::string_view line) {
    return line.ends_with(':') && (line.starts_with('/') || line.starts_with("./") || line.starts_with("../"));
}

bool names_directory(std::string_view header, std::string_view root, std::string_view directory) {
    header.remove_suffix(1);
    if (header.starts_with('/')) return header == directory;
    if (header.starts_with("./")) header.remove_prefix(2);
    return directory.size() == root.size() + 1 + header.size() && directory.starts_with(root) &&
           directory[root.size()] == '/' && directory.ends_with(header);
}

}  // namespace

bool database_lists(std::string_view database, std::string_view root, std::string_view directory,
                    std::string_view name) {
    // ls-R of a large tree holds a few megabytes, and the name few times:
    // each line that holds it is looked up from, back to its header.
    // The last line may lack its line end, as kpathsea reads it.
    std::string ended = database.ends_with('\n') ? std::string() : std::string(database) + "\n";
    if (!ended.empty()) database = ended;
    const std::string line = "\n" + std::string(name) + "\n";
    const std::boyer_moore_horspool_searcher searcher(line.begin(), line.end());
    for (auto found = database.begin();;) {
        found = std::search(found, database.end(), searcher);
        if (found == database.end()) return false;
        std::size_t end = static_cast<std::size_t>(found - database.begin());
        found += 1;
        // The lines above it, up to the nearest header.
        while (end > 0) {
            std::size_t start = database.rfind('\n', end - 1);
            start = start == std::string_view::npos ? 0 : start + 1;
            std::string_view above = database.substr(start, end - start);
            if (is_header(above)) {
                if (names_directory(above, root, directory)) return true;
                break;
            }
            end = start == 0 ? 0 : start - 1;
        }
    }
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
    platform::error failed = platform::lock_file(file, lock_wait_ms);
    // Under the same hold of the lock as the append: a run that begins
    // after another filed the same font replaces that font, and must not
    // list it again.
    std::string listed;
    if (failed.ok()) failed = platform::read_all(file, listed);
    bool already = failed.ok() && database_lists(listed, database_directory(database, current), directory, name);
    if (failed.ok() && !already) {
        failed = platform::write_all(file, section);
        // Part of a section would read as a bogus entry after the next one.
        if (failed.failed()) (void)platform::resize_file(file, listed.size());
    }
    platform::error not_closed = platform::close_file(file);
    if (failed.is_still_locked()) return shown_name(database) + ": still locked by another process after 2 seconds\n";
    if (failed.failed() || not_closed.failed()) return error_line(database, failed.failed() ? failed : not_closed);
    return std::nullopt;
}
