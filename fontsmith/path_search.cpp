/*
 * Looks variables up in the environment and then in texmf.cnf, and expands references to them
 * itself. expand_into calls itself for each value found, appending to one shared output and
 * keeping a stack of the names being expanded to stop loops. set_search_program has to run before
 * lookups that reach texmf.cnf, since kpathsea finds that file from the program's path.
 */
#include "fontsmith/path_search.h"

#include <cctype>
#include <vector>

#include "platform/platform.h"

// Last: its macros clash with the C++ library's headers.
#include <kpathsea/kpathsea.h>

void set_search_program(const std::string& argv0, const std::string& name) {
    std::string self = platform::own_executable();
    if (self.empty()) self = argv0;
    kpse_set_program_name(self.c_str(), name.c_str());
}

std::optional<std::string> variable_value(std::string_view variable) {
    std::optional<std::string> value = platform::get_env(variable);
    if (value) return value;
    const char* configured = kpse_cnf_get(std::string(variable).c_str());
    if (configured == nullptr) return std::nullopt;
    return std::string(configured);
}

namespace {

// The cast matters because isalnum is undefined for negative values other than EOF.
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

void expand_into(std::string_view text, std::vector<std::string>& expanding, std::string& out) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '$') {
            out += text[i++];
            continue;
        }
        std::string_view name;
        std::size_t next = i + 1;
        if (next < text.size() && text[next] == '{') {
            std::size_t close = text.find('}', next + 1);
            if (close == std::string_view::npos) {
                // An unclosed brace names nothing: kept as written.
                out += text.substr(i);
                // Later references in the same text stay unexpanded too.
                return;
            }
            name = text.substr(next + 1, close - next - 1);
            next = close + 1;
        } else {
            while (next < text.size() && is_name_char(text[next])) ++next;
            name = text.substr(i + 1, next - i - 1);
            // A dollar sign with no name after it is ordinary text, so "5$" stays "5$".
            if (name.empty()) {
                out += '$';
                ++i;
                continue;
            }
        }
        // Moved past the reference before the lookups, so that skipping a looping or undefined
        // name leaves nothing in its place and the scan still advances.
        i = next;
        bool looping = false;
        for (const std::string& outer : expanding) looping = looping || outer == name;
        if (looping) continue;
        std::optional<std::string> value = variable_value(name);
        if (!value) continue;
        // The name is listed only while its own value is expanded. "$A$A" therefore expands twice,
        // whereas A defined as "x$A" gives "x".
        expanding.emplace_back(name);
        expand_into(*value, expanding, out);
        expanding.pop_back();
    }
}

}  // namespace

std::string expand_variables(std::string_view text) {
    std::vector<std::string> expanding;
    std::string out;
    expand_into(text, expanding, out);
    return out;
}

std::optional<std::string> present_value(std::string_view variable) {
    std::optional<std::string> value = variable_value(variable);
    if (!value) return std::nullopt;
    // Starts with the variable itself on the stack, as if expansion had entered through a
    // reference to it; a value that mentions its own name gets the empty text there.
    std::vector<std::string> expanding{std::string(variable)};
    std::string out;
    expand_into(*value, expanding, out);
    return out;
}

void set_search_variable(const std::string& name, const std::string& value) {
    xputenv(name.c_str(), value.c_str());
}
