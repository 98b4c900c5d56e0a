// The engines: the table, the names a job derives from its invocation name,
// the search along PATH, the pool file, and the checks on the names a run
// writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fmtbaker/job.h"

// Whether split_list keeps empty elements, which kpathsea reads as "the
// default path here".
enum class empty_elements { drop, keep };
// The elements of a list separated by platform::list_separator. An unset or
// empty text gives no elements.
std::vector<std::string> split_list(const std::optional<std::string>& text, empty_elements empties);

// The directory where the program `name` is, an executable file: `start_directory`
// when it is in the current directory, else the first element D of `list`
// with D\name. nullptr when there is none.
const std::string* find_on_path(std::string_view name, const std::vector<std::string>& list,
                                const std::string& start_directory);

// The base name has no directory or extension and is not too long.
problem check_base_name(const std::string& base_name);
// The engine name E of the invocation name "bake" + E; refused when
// "vir" + E does not fit a launcher's image name field.
result<std::string> engine_name(const std::string& program_path);
// Finds both engines along PATH and fills in the names that follow from them,
// the directories made absolute. To build, the ini engine found must be the
// one beside the vir engine, which the launcher starts.
problem locate_engines(build_job& job, const std::string& engine);
// The launcher replaces only a launcher, and never takes an engine's name.
problem check_target(const build_job& job, const std::string& target);
// Build mode: the start directory goes into a search path, so it cannot hold
// the list separator, ';' (which kpathsea splits at as well), or what
// kpathsea expands there ('{', '}', ',', '$', '!!', a leading '~'); each
// input must be a name the engine can read from the driver.
problem check_build_names(const build_job& job);
// The input name `typed` as the driver names it: '\\' as a directory
// separator, and a name that begins with "./" or "../", which the engine
// takes from its own current directory and never looks up along the input
// path, taken from the start directory.
std::string input_as_read(const std::string& typed, const std::string& start_directory);
// The pool file's directory, through the path search under the job's name.
problem locate_pool(build_job& job, const std::string& engine);
