// Listing directory trees in the form of the filename database ls-R.
#pragma once

#include <span>
#include <string>

#include "treelist/output.h"

// Lists the tree of the current directory. Returns 0, or -1 when anything failed.
int list_current_directory(listing_output& out);

// Lists every argument: directories named by their form ("/", "c:/", "c:", or a
// last component "." or "..") and search patterns. Files matched by a pattern
// are written as bare names first; then each directory's tree, the last found
// first. Returns 0 when everything was searched and written, else -1. A
// directory that cannot be read costs its own section only; a failed write
// ends the run at once.
int list_arguments(std::span<const std::string> arguments, listing_output& out);
