#include "common/temporary_file.h"

namespace {

// Draws before giving up: with names nobody can predict, a name is taken
// this often in a row only where nearly all of them are.
constexpr int draws = 100;

}  // namespace

std::string unpredictable_name(std::string_view prefix, int digits) {
    static constexpr std::string_view hexadecimal = "0123456789abcdef";
    std::string name(prefix);
    std::uint32_t value = platform::unpredictable_value();
    for (int i = 0; i < digits; ++i, value >>= 4) name += hexadecimal[value & 0xf];
    return name;
}

platform::file_handle create_temporary(std::string_view prefix, std::string_view suffix, std::uint32_t mode,
                                       std::string& name) {
    platform::file_handle file;
    for (int draw = 0; draw < draws; ++draw) {
        name = unpredictable_name(prefix, 5) + std::string(suffix);
        file = platform::open_file(name, platform::open_mode::create_exclusive, mode);
        if (file.is_open() || !file.failure.is_name_taken()) return file;
    }
    return file;
}
