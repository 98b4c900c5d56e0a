// File names of a run and their shortening for file systems of 8+3 names.
#pragma once

#include <string>
#include <string_view>

#include "fontsmith/job.h"

enum truncation_mode { truncation_none = 0, truncation_4_4 = 1, truncation_8 = 2 };

// The mode for a MAKETEX_TRUNCATE_FONTNAME value: exactly "4+4" or "8", else
// by long-file-name support (none with it, 8 without).
truncation_mode truncation_for(std::string_view value, bool long_names);

// MAKETEX_TRUNCATE_FONTNAME's mode, worked out on the first call and kept
// for the rest of the run.
truncation_mode get_truncation_mode();
// Whether the PK name is shortened and filed under a dpi directory.
bool truncation_active();

// `name` with the part before its first '.' cut to 8 characters (first 4 and
// last 4, or first 8) and an extension of at most 3 characters that ends
// before a further '.'. Mode none leaves it alone.
std::string shorten_font_name(std::string_view name, truncation_mode mode);
std::string shorten_font_name(std::string_view name);

// The resolution as it appears in names: unsigned decimal.
std::string dpi_text(std::int32_t dpi);

// Fills the job's GF and PK names.
void name_files(font_job& job);
