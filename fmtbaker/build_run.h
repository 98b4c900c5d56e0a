// The format build run: the driver file, the engine run through the
// launcher, and the results filed beside the pool file.
#pragma once

#include "fmtbaker/job.h"

// Rewrites the engine's input path variable so that the sources are still
// found from the pool directory: "." first, then the elements of the path
// kpathsea would search, with "." made the start directory.
void rewrite_input_path();

// Builds the format in the pool directory, the ini engine started through
// `launcher`; 0 when the engine made it and it was filed as the job's format
// file, -1 otherwise.
int run_format_build(const build_job& job, const std::string& launcher);
