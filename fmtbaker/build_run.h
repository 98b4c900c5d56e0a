// The format build run: the driver file, the engine run through the
// launcher, and the results filed beside the pool file.
#pragma once

#include <string>

#include "fmtbaker/job.h"

// Sets every search path the engine reads during the build that has a
// relative element to the path kpathsea would search from the start
// directory, each relative element taken from `start_directory`. The engine
// runs in the pool directory, which may be shared: read as they are, "." and
// the other relative elements would search there.
void rewrite_search_paths(const engine_info& engine, const std::string& start_directory);

// What a build came to: whether the engine made the format and it was filed
// as the job's format file; whether Ctrl-C ended it; and the messages for
// the user, ready to print (a log that cannot be filed is reported also when
// the format was filed).
struct build_outcome {
    bool filed = false;
    bool interrupted = false;
    std::string messages;
};

// Builds the format from the pool directory, the ini engine started through
// the job's build launcher and writing into a directory of the build's own
// there; the format and its log are renamed into the pool directory when
// complete. A pool directory that cannot be entered is reported in the
// perror form, and nothing is built.
build_outcome run_format_build(const build_job& job);
