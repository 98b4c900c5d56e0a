// The listing's output: gathered in large blocks, every write checked.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

// Standard output, with a block of the listing not yet handed to it.
struct listing_output {
    std::string block;
    platform::error failure;  // a block was lost: nothing more gets written
};

// Writes `text` and a newline; -1 when the output has failed.
int write_line(listing_output& out, std::string_view text);

// Writes the start of a directory's section: "\n", `path`, ":\n"; -1 when the
// output has failed.
int write_header(listing_output& out, std::string_view path);

// Hands over what is still gathered; -1 when that or any earlier write
// failed. The first failed write is reported when it fails, as
// "standard output: REASON".
int finish_output(listing_output& out);
