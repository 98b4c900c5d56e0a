// Launchers: the stub image written as a file and pointed at an image.
#pragma once

#include <string_view>

// Writes the stub image, with stack_size as its minimum stack, to `path`.
// The file is written beside `path` under another name and then renamed, so
// `path` is either the old file or the whole new one. 0, or -1 on failure.
int write_launcher(std::string_view path);

// Stores the image name (up to 8 characters) and the program name (up to 16)
// in the launcher at `path`. 0, or -1 when the file cannot be opened or written.
int set_launcher_names(std::string_view path, std::string_view image_name, std::string_view program_name);
