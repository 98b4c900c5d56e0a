// Listing directory trees in the form of the filename database ls-R.
#pragma once

#include <span>
#include <string>

#include "treelist/output.h"

// The listing reports its failures as it goes, in step with what it writes:
// a problem it hands back is already reported.

// Lists the tree of the current directory; a problem when anything failed.
problem list_current_directory(listing_output& out);

// Lists every argument: directories named by their form ("/", "c:/", "c:", or a
// last component "." or "..") and search patterns. Files matched by a pattern
// are written as bare names first; then each directory's tree, the last found
// first. A problem unless everything was searched and written. A directory
// that cannot be read costs its own section only; a failed write ends the
// run at once.
problem list_arguments(std::span<const std::string> arguments, listing_output& out);
