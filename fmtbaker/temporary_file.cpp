#include "fmtbaker/temporary_file.h"

#include <cstdio>

namespace {

// Five hexadecimal digits.
constexpr std::uint32_t name_values = 1u << 20;
// Draws before giving up: with names nobody can predict, a name is taken
// this often in a row only where nearly all of them are.
constexpr int draws = 100;

}  // namespace

platform::file_handle create_temporary(std::string_view prefix, std::string_view suffix, std::uint32_t mode,
                                       std::string& name) {
    platform::file_handle file;
    for (int draw = 0; draw < draws; ++draw) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%05x", static_cast<unsigned>(platform::unpredictable_value() % name_values));
        name = std::string(prefix) + digits + std::string(suffix);
        file = platform::open_file(name, platform::open_mode::create_exclusive, mode);
        if (file.is_open() || !file.failure.is_name_taken()) return file;
    }
    return file;
}
