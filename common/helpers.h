// Small routines shared by the programs: allocation, path names, drives,
// the yes/no question and the start-up settings.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/platform.h"

// A copy of `text`; prints "Memory exhausted." and ends the program with
// status 1 when there is no memory.
std::string dup_or_die(std::string_view text);

// Positions inside a path: where its base name starts (after the last ':',
// '\\' or '/') and where its extension starts (the last '.' of the base name),
// or the path's length when it has no extension.
struct name_parts {
    std::size_t base = 0;
    std::size_t extension = 0;
};
name_parts split_name(std::string_view path);

// A name found in a directory as the programs show it: A-Z to a-z without
// long file names, every other byte as it is. A '\\' found there is part of
// the name, not a separator.
std::string folded_name(std::string_view name);

// The two ways a name is joined to the path of its directory, decided by
// where that path comes from. In place; `name` may be empty, to end `path`
// with the separator its entries follow.
//
// A path as the user typed it, with the DOS rules: '\\', '/' and a drive's
// ':' end a prefix, so '/' comes between only where `path` is not empty and
// ends in none of them ("c:" and "x" make "c:x").
std::string& append_typed(std::string& path, std::string_view name);
// A path as the system gives it (the current directory, a walk's found
// names), where ':' and '\\' are bytes like any other: '/' comes between
// unless `path` is empty or ends in '/'.
std::string& append_found(std::string& path, std::string_view name);
// `path`, typed, as read from the directory `start` the system gave: one
// beginning with '/' or '\\' as it is, a relative one below `start`.
std::string absolute_from(const std::string& start, std::string_view path);

// How a name the user typed reads, the way rm and ls take one: a name that
// exists as typed names that entry, a '\\' in it included; any other is
// read with '\\' as a separator, as on DOS.
platform::backslash backslash_reading(std::string_view typed);
// Drops the separators (any of `separators`) that a typed name ends with, as
// tab completion leaves them: "dir/" names "dir". The root's "/" stays.
// True when there were any.
bool drop_trailing_separators(std::string& name, std::string_view separators = "/");

// `text` with every byte that could move the cursor or start a terminal
// control sequence shown as \xHH: bytes below 0x20, 0x7F, and bytes that are
// not part of valid UTF-8. Other text, valid UTF-8 included, stays as it is.
std::string escaped_bytes(std::string_view text);
// A name from the file system or the user, as a message or a question shows
// it: escaped when standard error is a terminal, so that no name can disguise
// what is asked or reported there; byte for byte to a pipe or a file.
std::string shown_name(std::string_view name);

// `name` as shown_name shows it, ": ", the system's text for `failure` and
// "\n": the form of the standard error report.
std::string error_line(std::string_view name, platform::error failure);
// Writes error_line(name, failure) on standard error.
void report_error(std::string_view name, platform::error failure);

// Makes drive `drive` (0 for a:) current.
void select_drive(int drive);
// Makes the drive at the start of `path` current, when it begins with a
// letter and ':'.
void select_drive_of(std::string_view path);

// What ask_yes_no does with a key other than y, Y, n and N.
enum class other_key { ring_bell, ignore };
// Waits for y/Y or n/N, echoes it on standard output without a line end and
// answers true for yes. End of input answers no.
bool ask_yes_no(other_key on_other_key);

// A wildcard hook that keeps every argument as typed: with
// platform::no_response_files, the start-up of programs that take their
// arguments exactly as typed.
std::optional<std::vector<std::string>> keep_as_typed(std::string_view argument);
