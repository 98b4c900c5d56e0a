// The few kpathsea calls the program makes, behind plain strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fmtbaker/job.h"

// Configuration values qualified by a program name are those of `name` from
// now on; `program_path` is this program's argv[0].
void set_search_program(const std::string& program_path, const std::string& name);
// The full path of the pool file, or nullopt when it cannot be found.
std::optional<std::string> find_pool_file(const std::string& name, pool_format format);
// The path kpathsea searches for the engine's input files (TEXINPUTS or
// MFINPUTS): from the environment, else texmf.cnf, the one empty element
// kpathsea fills filled with the default, variables and braces expanded.
std::string input_search_path(pool_format format);
// The value of `variable` in texmf.cnf.
std::optional<std::string> configured_value(const std::string& variable);
// `text` with $NAME and ${NAME} expanded, the environment first.
std::string expand_variables(const std::string& text);
// Sets an environment variable; failure ends the program inside kpathsea.
void set_search_variable(const std::string& name, const std::string& value);
