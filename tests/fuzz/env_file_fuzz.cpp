// Fuzz target: the bytes of one environment file, applied to a small
// environment kept in a map. Besides the sanitizers' checks it holds the
// parser to what it may store: no '=' in a name, no line break or NUL
// anywhere, and no entry longer than a child can be given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "common/env_files.h"
#include "platform/platform.h"

namespace {

bool holds_line_break_or_nul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::map<std::string, std::string, std::less<>> variables = {
        {"PATH", "/usr/bin:/bin"}, {"COMSPEC", "C:\\DOS\\COMMAND.COM"}, {"EMPTY", ""}, {"TEXMF", "c:/texmf"}};
    env_access env{[&](std::string_view name) -> std::optional<std::string> {
                       auto found = variables.find(name);
                       if (found == variables.end()) return std::nullopt;
                       return found->second;
                   },
                   [&](std::string_view name, std::string_view value) {
                       check(name.find('=') == std::string_view::npos);
                       check(!holds_line_break_or_nul(name) && !holds_line_break_or_nul(value));
                       check(name.size() + value.size() + 2 <= platform::max_env_entry);
                       if (name.empty()) return;  // the environment refuses it
                       if (value.empty()) {
                           variables.erase(std::string(name));
                       } else {
                           variables[std::string(name)] = std::string(value);
                       }
                   }};
    std::string_view text(reinterpret_cast<const char*>(data), size);
    apply_env_text(text, section_header("c:/tex/bin/prog.exe"), env);
    section_header(text);
    return 0;
}
