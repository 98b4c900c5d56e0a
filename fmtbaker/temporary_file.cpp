#include "fmtbaker/temporary_file.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// Five hexadecimal digits: as many names as there are to draw.
constexpr unsigned name_values = 1u << 20;

unsigned next_random_value() {
    static bool seeded = false;
    if (!seeded) {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        seeded = true;
    }
    return static_cast<unsigned>(std::rand()) % name_values;
}

}  // namespace

platform::file_handle create_temporary(std::string_view prefix, std::string_view suffix, std::uint32_t mode,
                                       std::string& name) {
    for (unsigned draw = 0; draw < name_values; ++draw) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%05x", next_random_value());
        name = std::string(prefix) + digits + std::string(suffix);
        platform::file_handle file = platform::open_file(name, platform::open_mode::create_exclusive, mode);
        if (file.is_open() || !file.failure.is_name_taken()) return file;
    }
    return {};
}
