// The listing's output: gathered in large blocks, every write checked.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/platform.h"

// Standard output, with a block of the listing not yet handed to it.
struct listing_output {
    std::string block;
    platform::error failure;  // a block was lost: nothing more gets written
};

// The first failed write is reported when it fails, as "standard output:
// REASON", in step with the listing's other messages: the calls below then
// give a problem already reported.

// Writes `text` and a newline.
problem write_line(listing_output& out, std::string_view text);

// Writes `lines`, each ending in a newline, as write_line would one by one.
problem write_lines(listing_output& out, std::string_view lines);

// Writes the start of a directory's section: "\n", `path`, ":\n".
problem write_header(listing_output& out, std::string_view path);

// Hands over what is still gathered; a problem when that or any earlier
// write failed.
problem finish_output(listing_output& out);
