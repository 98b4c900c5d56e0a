// The filename database ls-R at the tree's root, brought up to date as fonts
// are filed, so that a search through the database alone finds them at once.
#pragma once

#include <string>
#include <string_view>

#include "common/helpers.h"

// The directory part of `path` as an absolute path in the form ls-R headers
// take: '/' separators, no doubled or trailing '/', relative paths taken from
// `current_directory`.
std::string database_directory(std::string_view path, std::string_view current_directory);

// Whether the ls-R text `database`, at the tree `root` (as database_directory
// gives it), lists `name` in `directory`: under a header that names the
// directory absolutely or relative to the tree ("./fonts/pk:").
bool database_lists(std::string_view database, std::string_view root, std::string_view directory,
                    std::string_view name);

// When `root`/ls-R exists and does not list the file `path` yet (looked at
// under the lock, with the append), appends to it a section for the file: "\n",
// its directory (database_directory), ":\n", its name and "\n", in one write
// to the file opened for appending, so that sections of concurrent runs never
// interleave and nothing already in the file is rewritten; a write that fails
// part-way is cut off again. Nothing is created. A name or directory holding
// a line end is not added, since ls-R cannot carry it, nor is one when
// another process holds ls-R locked for 2 seconds. The failure's
// message, or nullopt when the section was added or there is no ls-R.
problem add_to_database(std::string_view root, std::string_view path);
