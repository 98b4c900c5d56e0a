// The listing's output stream: large blocks, every write checked.
#pragma once

#include <cstdio>
#include <string_view>

// Gives `out` a large buffer, so that a big listing costs few write calls.
// Call it before anything is written.
void use_large_buffer(std::FILE* out);

// Writes `text` and a newline; -1 when the write fails.
int write_line(std::FILE* out, std::string_view text);

// Writes the start of a directory's section: "\n", `path`, ":\n"; -1 on failure.
int write_header(std::FILE* out, std::string_view path);

// Writes out what is still buffered; -1 when that fails.
int finish_output(std::FILE* out);
