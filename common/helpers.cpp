#include "common/helpers.h"

#include <cstdio>

#include "platform/platform.h"

std::string dup_or_die(std::string_view text) { return std::string(text); }

name_parts split_name(std::string_view path) {
    std::size_t base = platform::base_name_at(path);
    std::size_t dot = path.find_last_of('.');
    bool has_extension = dot != std::string_view::npos && dot >= base;
    return {base, has_extension ? dot : path.size()};
}

std::string& normalize_name(std::string& name) {
    bool fold = !platform::long_file_names();
    for (char& c : name) {
        if (c == '\\') c = '/';
        else if (fold) c = platform::lower_case(c);
    }
    return name;
}

std::string& append_component(std::string& path, std::string_view component) {
    if (!path.empty()) {
        char last = path.back();
        if (last != '\\' && last != '/' && last != ':') path += '/';
    }
    path += component;
    return path;
}

void report_error(std::string_view name, platform::error failure) {
    std::string message(name);
    message += ": ";
    message += failure.text();
    message += '\n';
    std::fwrite(message.data(), 1, message.size(), stderr);
}

void select_drive(int drive) { platform::select_drive(drive); }

void select_drive_of(std::string_view path) {
    if (path.size() < 2 || path[1] != ':') return;
    char letter = platform::lower_case(path[0]);
    if (letter >= 'a' && letter <= 'z') select_drive(letter - 'a');
}

bool ask_yes_no(other_key on_other_key) {
    for (;;) {
        int key = platform::read_key();
        if (key < 0) return false;
        if (key == 'y' || key == 'Y' || key == 'n' || key == 'N') {
            std::fputc(key, stdout);
            std::fflush(stdout);
            return key == 'y' || key == 'Y';
        }
        if (on_other_key == other_key::ring_bell) std::fputc('\a', stderr);
    }
}

std::optional<std::vector<std::string>> keep_as_typed(std::string_view) { return std::nullopt; }
