#include "fmtbaker/launcher.h"

#include <string>

#include "fmtbaker/job.h"
#include "fmtbaker/temporary_file.h"
#include "platform/platform.h"

namespace {

// A launcher is a program to run: it gets the execute bits the umask allows.
constexpr std::uint32_t launcher_mode = 0777;

void store_32(std::string& image, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) image[offset + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// The name cut or zero-padded to the field's size.
std::string field_of(std::string_view name, std::size_t size) {
    std::string field(name.substr(0, size));
    field.resize(size, '\0');
    return field;
}

}  // namespace

int write_launcher(std::string_view path) {
    std::string image(platform::stub_image());
    store_32(image, platform::stub_minimum_stack_offset, stack_size);

    std::string temporary;
    platform::file_handle file = create_temporary(std::string(path) + ".tmp", "", launcher_mode, temporary);
    if (!file.is_open()) return -1;
    bool written = platform::write_all(file, image) == 0;
    written = platform::close_file(file) == 0 && written;
    if (written && platform::rename_file(temporary, path) == 0) return 0;
    platform::remove_file(temporary);
    return -1;
}

int set_launcher_names(std::string_view path, std::string_view image_name, std::string_view program_name) {
    platform::file_handle file = platform::open_file(path, platform::open_mode::read_write);
    if (!file.is_open()) return -1;
    bool written =
        platform::write_at(file, platform::stub_image_name_offset, field_of(image_name, platform::stub_image_name_size)) ==
            0 &&
        platform::write_at(file, platform::stub_program_name_offset,
                           field_of(program_name, platform::stub_program_name_size)) == 0;
    written = platform::close_file(file) == 0 && written;
    return written ? 0 : -1;
}
