// Launchers: the stub image pointed at an image, written as a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fmtbaker/job.h"

struct launcher_fields {
    std::uint32_t minimum_stack = 0;
    std::string_view image_name;    // up to 8 characters are stored
    std::string_view program_name;  // up to 16
};

// Stores the image name and the program name in the stub image `image`.
void set_launcher_names(std::string& image, std::string_view image_name, std::string_view program_name);

// Puts the launcher with `fields` at `path` whole: written beside it under a
// temporary name and renamed over it in one step, replacing nothing but a
// launcher. Where `path` was free, the rename takes it only if it still is;
// where something is there, it is checked just before the rename (a file
// put there in between, the time of one status call and one read, would be
// replaced). What is not a launcher stays, with "exists and is not a
// launcher.". Where no file can be made beside it, an existing launcher at
// `path` is rewritten in place without being cut first. Other failures in
// the perror form for `path`.
problem write_launcher(std::string_view path, const launcher_fields& fields);

// Writes a launcher with `fields` under a new name `prefix` + five
// hexadecimal digits; that name. The failure in the perror form.
result<std::string> write_temporary_launcher(std::string_view prefix, const launcher_fields& fields);
