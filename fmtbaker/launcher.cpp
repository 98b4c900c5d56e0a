#include "fmtbaker/launcher.h"

#include "common/helpers.h"
#include "common/temporary_file.h"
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
    return error_line(platform::native_path(path), failed);
}

std::string not_a_launcher(std::string_view path) {
    return shown_name(platform::native_path(path)) + ": exists and is not a launcher.\n";
}

// Rewrites the launcher at `path` in place, checked on the very file that is
// written. The image is as long as a launcher is, so a write cut short
// leaves what it did not reach as it was: a failed rewrite leaves the old
// launcher whole wherever the new bytes match it (the stub code before the
// fields always does), and is reported. A longer file is cut afterwards.
problem write_in_place(std::string_view path, const std::string& image) {
    platform::file_handle file = platform::open_file(path, platform::open_mode::rewrite_regular);
    if (!file.is_open()) return failure(path, file.failure);
    if (!platform::is_launcher(file)) return not_a_launcher(path);
    platform::error failed = platform::write_all(file, image);
    if (failed.ok()) failed = platform::resize_file(file, image.size());
    platform::error closed = platform::close_file(file);
    if (failed.ok()) failed = closed;
    if (failed.failed()) return failure(path, failed);
    return std::nullopt;
}

// Whatever is at `path` may be replaced: a launcher, not a link to one.
bool replaceable(std::string_view path) {
    platform::file_status status;
    return platform::status(path, status).ok() && !status.is_link && platform::is_launcher(path);
}

// Gives the finished `temporary` the name `path`, replacing only a launcher.
// Where nothing has the name, the rename takes it only if it is still free.
// Where something does, it is checked just before the rename replaces it: a
// file put there in between (the time of one status call and one read of
// 2048 bytes) would be replaced; the rename cannot check it in the same step.
problem put_in_place(const std::string& temporary, std::string_view path) {
    platform::error taken = platform::rename_no_replace(temporary, path);
    if (taken.ok()) return std::nullopt;
    if (!taken.is_name_taken()) return failure(path, taken);
    if (!replaceable(path)) return not_a_launcher(path);
    if (platform::error failed = platform::rename_file(temporary, path); failed.failed()) return failure(path, failed);
    return std::nullopt;
}

}  // namespace

void set_launcher_names(std::string& image, std::string_view image_name, std::string_view program_name) {
    image.replace(platform::stub_image_name_offset, platform::stub_image_name_size,
                  field_of(image_name, platform::stub_image_name_size));
    image.replace(platform::stub_program_name_offset, platform::stub_program_name_size,
                  field_of(program_name, platform::stub_program_name_size));
}

result<std::string> write_temporary_launcher(std::string_view prefix, const launcher_fields& fields) {
    std::string path;
    platform::file_handle file = create_temporary(prefix, "", launcher_mode, path);
    if (!file.is_open()) return problem(failure(path, file.failure));
    if (platform::error failed = write_and_close(file, image_with(fields)); failed.failed()) {
        (void)platform::remove_file(path);
        return problem(failure(path, failed));
    }
    return path;
}

problem write_launcher(std::string_view path, const launcher_fields& fields) {
    std::string image = image_with(fields);
    std::string temporary;
    platform::file_handle file = create_temporary(std::string(path) + ".tmp", "", launcher_mode, temporary);
    if (!file.is_open()) {
        if (platform::is_launcher(path)) return write_in_place(path, image);
        return failure(path, file.failure);
    }
    problem failed;
    if (platform::error written = write_and_close(file, image); written.failed()) {
        failed = failure(path, written);
    } else {
        failed = put_in_place(temporary, path);
    }
    if (failed) (void)platform::remove_file(temporary);
    return failed;
}
