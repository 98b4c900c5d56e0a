// The pool file and the input path of the engine's format, through the
// shared kpathsea module.
#pragma once

#include <optional>
#include <string>

#include "common/path_search.h"
#include "fmtbaker/job.h"

// The full path of the pool file, or nullopt when it cannot be found.
std::optional<std::string> find_pool_file(const std::string& name, pool_format format);
// The path kpathsea searches for the engine's input files (TEXINPUTS or
// MFINPUTS): from the environment, else texmf.cnf, the one empty element
// kpathsea fills filled with the default, variables and braces expanded.
std::string input_search_path(pool_format format);
