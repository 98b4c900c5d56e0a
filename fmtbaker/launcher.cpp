#include "fmtbaker/launcher.h"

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

std::string image_with(const launcher_fields& fields) {
    std::string image(platform::stub_image());
    store_32(image, platform::stub_minimum_stack_offset, fields.minimum_stack);
    set_launcher_names(image, fields.image_name, fields.program_name);
    return image;
}

// Writes `image` to the open `file` and closes it.
platform::error write_and_close(platform::file_handle& file, const std::string& image) {
    platform::error written = platform::write_all(file, image);
    platform::error closed = platform::close_file(file);
    return written.failed() ? written : closed;
}

// The perror form for `path` and `failed`.
std::string failure(std::string_view path, platform::error failed) {
    return platform::native_path(path) + ": " + failed.text() + "\n";
}

problem write_in_place(std::string_view path, const std::string& image) {
    platform::file_handle file = platform::open_file(path, platform::open_mode::write_truncate);
    if (!file.is_open()) return failure(path, file.failure);
    if (platform::error failed = write_and_close(file, image); failed.failed()) return failure(path, failed);
    return std::nullopt;
}

}  // namespace

void set_launcher_names(std::string& image, std::string_view image_name, std::string_view program_name) {
    image.replace(platform::stub_image_name_offset, platform::stub_image_name_size,
                  field_of(image_name, platform::stub_image_name_size));
    image.replace(platform::stub_program_name_offset, platform::stub_program_name_size,
                  field_of(program_name, platform::stub_program_name_size));
}

problem write_temporary_launcher(std::string_view prefix, const launcher_fields& fields, std::string& path) {
    platform::file_handle file = create_temporary(prefix, "", launcher_mode, path);
    if (!file.is_open()) return failure(path, file.failure);
    if (platform::error failed = write_and_close(file, image_with(fields)); failed.failed()) {
        (void)platform::remove_file(path);
        return failure(path, failed);
    }
    return std::nullopt;
}

problem write_launcher(std::string_view path, const launcher_fields& fields) {
    std::string image = image_with(fields);
    std::string temporary;
    platform::file_handle file = create_temporary(std::string(path) + ".tmp", "", launcher_mode, temporary);
    if (!file.is_open()) {
        if (platform::is_launcher(path)) return write_in_place(path, image);
        return failure(path, file.failure);
    }
    platform::error failed = write_and_close(file, image);
    if (failed.ok()) failed = platform::rename_file(temporary, path);
    if (failed.failed()) {
        (void)platform::remove_file(temporary);
        return failure(path, failed);
    }
    return std::nullopt;
}
