// Environment files: NAME=VALUE lines for every program and [section] parts
// for single programs, applied to the environment at start-up. Nothing here
// prints anything or changes a program's exit status.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The environment as an environment file changes it: `get` looks a variable
// up by its exact name; `put` sets NAME=VALUE and removes NAME when VALUE is
// empty (a failure to store goes unnoticed).
struct env_access {
    std::function<std::optional<std::string>(std::string_view name)> get;
    std::function<void(std::string_view name, std::string_view value)> put;
};

// The process's own environment.
env_access process_environment();

// "[" + section name + "]" for a program path: the base name (after the last
// '\\', '/' or ':') up to its first '.', with A-Z folded to a-z.
std::string section_header(std::string_view program_path);

// Applies the bytes of one environment file: lines before the first header
// and under headers equal to `header`. Lines end at CR or LF; a NUL byte ends
// the text at the line it stands in. An assignment whose NAME=VALUE would be
// longer than platform::max_env_entry is passed over.
void apply_env_text(std::string_view text, std::string_view header, const env_access& env);

// Applies the file `file_name` for the program started as `program_path`.
// Nothing happens when the name is absent, or names something that is not a
// readable regular file (a FIFO or a device is never waited for), or when
// memory runs out for it.
void load_env_file(std::string_view program_path, const std::optional<std::string>& file_name);

// The start-up loader of the TeX tools: the file named by DJGPP, then the one
// named by TEXENV, which the first file may set.
void apply_env_files(std::string_view program_path);

// The start-up loader of the other programs: the file named by DJGPP alone.
void apply_djgpp_file(std::string_view program_path);
