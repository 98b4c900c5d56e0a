// New files and directories under names nobody else holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

// `prefix` + `digits` hexadecimal digits (at most 8) nobody can predict in
// `name`; the random source's failure when there are none, with as many
// "X" in their place.
platform::error unpredictable_name(std::string_view prefix, int digits, std::string& name);

// Creates `prefix` + five hexadecimal digits nobody can predict + `suffix`
// exclusively, drawing again while the name is taken; `name` gets the name.
// The handle is closed, with the failure, when no name could be had ("File
// exists" when every draw was taken, the random source's failure when it
// gave no digits).
platform::file_handle create_temporary(std::string_view prefix, std::string_view suffix, std::uint32_t mode,
                                       std::string& name);
// The same in the open directory `dir`, `name` relative to it.
platform::file_handle create_temporary_at(const platform::directory_handle& dir, std::string_view prefix,
                                          std::string_view suffix, std::uint32_t mode, std::string& name);

// A directory a run made for itself under a name nobody else holds, held by
// its handle from the moment it was made: entered, read, emptied and removed
// through it, never by its path again. Whoever may write the directory it was
// made in can move it, or put a link at its name, without sending the run
// anywhere else.
struct own_directory {
    platform::directory_handle above;  // the directory it was made in
    platform::directory_handle handle;
    platform::file_identity identity;
    std::string name;  // its name in `above` when made
    std::string path;  // for messages alone
};

// Makes `prefix` + six hexadecimal digits nobody can predict in the
// directory `parent` with `mode` (less the umask) and opens it, drawing again
// while the name is taken; `out.path` is `parent` and the name joined. Fails
// as create_temporary does.
platform::error make_own_directory(const std::string& parent, std::string_view prefix, std::uint32_t mode,
                                   own_directory& out);

// Whether `dir` holds an entry `name`.
bool has_entry(const own_directory& dir, const std::string& name);

// Removes the files in `dir`, then `dir` itself when the name it was made
// under still leads to it; what it cannot remove stays, unreported.
void remove_own_directory(const own_directory& dir);
