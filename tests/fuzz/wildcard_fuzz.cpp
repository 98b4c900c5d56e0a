// Fuzz target: platform::wildcard_match against a plain table-driven
// matcher of the same rules. The input is the pattern, a NUL byte, the name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace {

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The rules spelled out: '*' takes any run, '?' any one character, others
// match without regard to case A-Z; once the name has run out, what is left
// of the pattern must be '*'s, or '*'s and then ".*"; "*" and "*.*" match
// everything. matches[p][n]: pattern from p against name from n.
bool reference_match(std::string_view pattern, std::string_view name) {
    if (pattern == "*" || pattern == "*.*") return true;
    const std::size_t width = name.size() + 1;
    std::vector<char> matches((pattern.size() + 1) * width, 0);
    auto at = [&](std::size_t p, std::size_t n) -> char& { return matches[p * width + n]; };
    at(pattern.size(), name.size()) = 1;
    for (std::size_t p = pattern.size(); p-- > 0;) {
        for (std::size_t n = name.size() + 1; n-- > 0;) {
            if (pattern[p] == '*') {
                at(p, n) = at(p + 1, n) || (n < name.size() && at(p, n + 1));
            } else if (n == name.size()) {
                at(p, n) = pattern.substr(p) == ".*";
            } else {
                at(p, n) = (pattern[p] == '?' || fold(pattern[p]) == fold(name[n])) && at(p + 1, n + 1);
            }
        }
    }
    return at(0, 0) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t cut = input.find('\0');
    std::string_view pattern = input.substr(0, cut);
    std::string_view name = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    if (platform::wildcard_match(pattern, name) != reference_match(pattern, name)) std::abort();
    return 0;
}
