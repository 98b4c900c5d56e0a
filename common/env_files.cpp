#include "common/env_files.h"

#include <exception>
#include <new>

#include "platform/platform.h"

namespace {

constexpr auto npos = std::string_view::npos;

// What the modifier characters between a '%' and a variable's name ask for.
struct modifiers {
    bool upper = false;         // '<'
    bool lower = false;         // '>'
    bool to_slash = false;      // '/'
    bool to_backslash = false;  // '\\'
    bool directory = false;     // ':' keeps what stands before the last separator
    bool list_end = false;      // ';' follows the value of an existing variable
};

bool take_modifier(char c, modifiers& m) {
    switch (c) {
        case '<': m.upper = true; return true;
        case '>': m.lower = true; return true;
        case '/': m.to_slash = true; return true;
        case '\\': m.to_backslash = true; return true;
        case ':': m.directory = true; return true;
        case ';': m.list_end = true; return true;
        default: return false;
    }
}

bool is_separator(char c) { return c == '\\' || c == '/' || c == ':'; }

char converted(char c, const modifiers& m) {
    if (m.upper) c = platform::upper_case(c);
    if (m.lower) c = platform::lower_case(c);
    if (m.to_slash && c == '\\') c = '/';
    if (m.to_backslash && c == '/') c = '\\';
    return c;
}

// Appends a variable's value as the modifiers change it; `value` is absent
// when the variable does not exist.
void substitute(const std::optional<std::string>& value, const modifiers& m, std::string& out) {
    std::size_t cut = out.size();
    if (value) {
        for (char c : *value) {
            if (is_separator(c)) cut = out.size();
            out += converted(c, m);
        }
    }
    if (m.directory) out.resize(cut);
    if (m.list_end && value) out += ';';
}

// VALUE with its references replaced; nullopt once it grows past `limit`.
std::optional<std::string> expanded(std::string_view value, const env_access& env, std::size_t limit) {
    std::string out;
    std::size_t i = 0;
    while (i < value.size()) {
        char c = value[i++];
        if (c != '%') {
            out += c;
        } else if (i < value.size() && value[i] == '%') {
            out += '%';
            ++i;
        } else {
            modifiers m;
            while (i < value.size() && take_modifier(value[i], m)) ++i;
            std::size_t close = value.find('%', i);
            std::string_view name = value.substr(i, close == npos ? npos : close - i);
            i = close == npos ? value.size() : close + 1;
            substitute(name.empty() ? std::nullopt : env.get(name), m, out);
        }
        if (out.size() > limit) return std::nullopt;
    }
    return out;
}

void apply_line(std::string_view line, const env_access& env) {
    std::size_t eq = line.find('=');
    if (eq == npos) return;
    std::string_view name = line.substr(0, eq);
    if (!name.empty() && name.front() == '+') {
        name.remove_prefix(1);
        if (env.get(name)) return;
    }
    // Room for NAME, '=' and the terminating NUL.
    if (name.size() + 2 > platform::max_env_entry) return;
    std::optional<std::string> value = expanded(line.substr(eq + 1), env, platform::max_env_entry - name.size() - 2);
    if (value) env.put(name, *value);
}

// Lets allocations fail with std::bad_alloc meanwhile, in place of the
// program's handler that ends it with a message.
struct new_handler_suspended {
    std::new_handler saved = std::set_new_handler(nullptr);
    ~new_handler_suspended() { std::set_new_handler(saved); }
};

}  // namespace

env_access process_environment() {
    return {[](std::string_view name) -> std::optional<std::string> {
                // getenv would take "A=B" to mean A with a value beginning "B=".
                if (name.empty() || name.find('=') != npos) return std::nullopt;
                return platform::get_env(name);
            },
            [](std::string_view name, std::string_view value) { (void)platform::put_env(name, value); }};
}

std::string section_header(std::string_view program_path) {
    std::string_view base = program_path.substr(platform::base_name_at(program_path));
    base = base.substr(0, base.find('.'));
    std::string header = "[";
    for (char c : base) header += platform::lower_case(c);
    header += ']';
    return header;
}

void apply_env_text(std::string_view text, std::string_view header, const env_access& env) {
    static constexpr std::string_view line_end_or_nul("\r\n\0", 3);
    bool in_section = true;  // the part before the first header is everyone's
    std::size_t at = 0;
    for (;;) {
        while (at < text.size() && (text[at] == '\r' || text[at] == '\n')) ++at;
        if (at == text.size()) return;
        std::size_t end = text.find_first_of(line_end_or_nul, at);
        if (end == npos) end = text.size();
        else if (text[end] == '\0') return;
        std::string_view line = text.substr(at, end - at);
        at = end;
        if (line.front() == '#') continue;
        if (line.front() == '[') {
            in_section = line == header;
            continue;
        }
        if (in_section) apply_line(line, env);
    }
}

void load_env_file(std::string_view program_path, const std::optional<std::string>& file_name) {
    if (!file_name) return;
    new_handler_suspended quietly;
    try {
        platform::file_handle file = platform::open_file(*file_name, platform::open_mode::read_regular);
        if (!file.is_open()) return;
        std::string text;
        platform::error read = platform::read_all(file, text);
        (void)platform::close_file(file);
        if (read.failed()) return;
        apply_env_text(text, section_header(program_path), process_environment());
    } catch (const std::exception&) {
        // Out of memory: what was applied stays, the rest of the file is passed over.
    }
}

void apply_env_files(std::string_view program_path) {
    load_env_file(program_path, platform::get_env("DJGPP"));
    // Only now: the DJGPP file may have set TEXENV.
    load_env_file(program_path, platform::get_env("TEXENV"));
}

void apply_djgpp_file(std::string_view program_path) { load_env_file(program_path, platform::get_env("DJGPP")); }
