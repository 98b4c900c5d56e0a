// Program start-up: the argument vector, the environment files, the entry point.
#include "platform/platform.h"
#include "platform/posix/signals.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace platform {

namespace {

// operator new calls its handler again for as long as the handler returns, so this one has to end
// the program.
void out_of_memory() { memory_exhausted(); }

// A response file nested deeper than this is taken as a loop and kept as typed.
constexpr int max_response_depth = 16;

// Splits at blanks, with either kind of quote dropped and what it encloses kept whole: a"b c"d is
// the one word ab cd, and "" is an empty word. There is no escape character, so a backslash stays
// as it is. A quote left open takes the rest of the text.
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i == text.size()) break;
        std::string word;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) {
            char c = text[i++];
            if (c == '"' || c == '\'') {
                std::size_t close = text.find(c, i);
                if (close == std::string_view::npos) close = text.size();
                word.append(text.substr(i, close - i));
                i = close < text.size() ? close + 1 : close;
            } else {
                word.push_back(c);
            }
        }
        words.push_back(std::move(word));
    }
    return words;
}

// Replaces @file by the file's words, and treats each word the same way one level deeper. The
// words arrive without their quotes, so a quoted "@x" is opened as well. A lone @, a file that
// cannot be read and an argument at depth 16 are added as typed; a file without words adds
// nothing.
void add_with_responses(std::string_view arg, int depth, std::vector<std::string>& out) {
    if (arg.size() > 1 && arg[0] == '@' && depth < max_response_depth) {
        file_handle file = open_file(arg.substr(1), open_mode::read);
        std::string text;
        if (file.is_open() && read_all(file, text).ok()) {
            for (const std::string& word : words_of(text)) add_with_responses(word, depth + 1, out);
            return;
        }
    }
    out.emplace_back(arg);
}

// The names matching a wildcard argument, sorted; the argument itself when none do.
std::vector<std::string> expand_wildcards(const std::string& arg) {
    std::size_t cut = arg.find_last_of("/\\");
    std::string dir = cut == std::string::npos ? std::string{} : arg.substr(0, cut + 1);
    bool dot_pattern = arg.size() > dir.size() && arg[dir.size()] == '.';
    std::vector<std::string> names;
    directory_search search;
    found_entry entry;
    for (bool found = find_first(search, arg, attr_directory | attr_hidden | attr_system | attr_read_only, entry);
         found; found = find_next(search, entry)) {
        if (entry.name == "." || entry.name == "..") continue;
        // As in a shell, names with a leading dot match only a pattern that has one: *.c passes
        // over .a.c, and .*.c finds it.
        if (entry.name[0] == '.' && !dot_pattern) continue;
        names.push_back(dir + entry.name);
    }
    if (names.empty()) return {arg};
    std::sort(names.begin(), names.end());
    return names;
}

// The comparison is exact, case included; the directory part stays, and only the name after it
// gives way to builtin_name.
std::string program_name_of(std::string_view argv0, const startup_settings& settings) {
    std::size_t name_at = base_name_at(argv0);
    if (!settings.own_file_name.empty() && argv0.substr(name_at) == settings.own_file_name) {
        return std::string(argv0.substr(0, name_at)) + std::string(settings.builtin_name);
    }
    return std::string(argv0);
}

}  // namespace

// The offset just past the last separator: 2 for c:prog, and the full length for a path that ends
// in one, whose base name is empty.
std::size_t base_name_at(std::string_view path) {
    std::size_t cut = path.find_last_of("/\\:");
    return cut == std::string_view::npos ? 0 : cut + 1;
}

// Empty elements are kept, so n separators give n + 1 elements and an empty text gives one empty
// element.
std::vector<std::string> list_elements(std::string_view text) {
    std::vector<std::string> elements;
    for (;;) {
        std::size_t end = text.find(list_separator);
        elements.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) return elements;
        text.remove_prefix(end + 1);
    }
}

[[noreturn]] void memory_exhausted() {
    std::fputs("Memory exhausted.\n", stderr);
    std::exit(1);
}

void install_memory_handler() { std::set_new_handler(out_of_memory); }

int run_program(int argc, char** argv, const startup_settings& settings, entry_fn entry) {
    install_memory_handler();
    posix::take_child_signal();
    std::vector<std::string> args;
    // Pushed even when argc is 0, because the environment loader below is given args[0].
    args.push_back(program_name_of(argc > 0 ? argv[0] : "", settings));
    for (int i = 1; i < argc; ++i) {
        std::vector<std::string> expanded;
        if ((settings.flags & no_response_files) == 0) {
            add_with_responses(argv[i], 0, expanded);
        } else {
            expanded.emplace_back(argv[i]);
        }
        for (const std::string& arg : expanded) {
            std::optional<std::vector<std::string>> replacement;
            // A hook takes the place of the built-in expansion altogether. No value from it keeps
            // the argument; an empty list drops it.
            if (settings.wildcard_hook != nullptr) {
                replacement = settings.wildcard_hook(arg);
            } else if (has_wildcards(arg)) {
                replacement = expand_wildcards(arg);
            }
            if (replacement) {
                args.insert(args.end(), replacement->begin(), replacement->end());
            } else {
                args.push_back(arg);
            }
        }
    }

    long_file_names();  // decided before any environment file can set LFN
    if (settings.env_loader != nullptr) settings.env_loader(args[0]);

    int result = entry(args);
    // Buffered output may fail only here, at the flush; that turns a success into 1 but leaves any
    // other status alone.
    if (std::fflush(stdout) != 0 && result == 0) result = 1;
    return result;
}

}  // namespace platform
