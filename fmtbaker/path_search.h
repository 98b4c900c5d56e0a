// The pool file and the input path of the engine's format, through the
// shared kpathsea module.
#pragma once

#include <optional>
#include <string>

#include "common/path_search.h"
#include "fmtbaker/job.h"

// The full path of the pool file, or nullopt when it cannot be found.
std::optional<std::string> find_pool_file(const std::string& name, pool_format format);
// A search path the engine reads and the variable that sets it.
struct engine_search_path {
    std::string_view variable;
    search_format format;
};
// Every search path the engine of `format` reads during a build: its
// configuration files, its inputs, the font metrics TeX loads, formats or
// bases, and the pool file.
std::vector<engine_search_path> engine_search_paths(pool_format format);
