// The command line and the build job: the engine table, the program's
// state, and the routines that read and check what the user asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which pool file an engine family has, for the path search.
enum class pool_format { tex_pool, mf_pool };

struct engine_info {
    std::string_view description;          // for the usage text
    std::string_view format_extension;     // of the format and the engine's temporary output
    std::string_view input_extension;      // of the driver file; cut from inputs written into it
    std::string_view input_path_variable;  // rewritten before the run
    pool_format pool;
    std::string_view example_name;  // for the usage text
    std::string_view example_inputs;
    // Characters an input name cannot hold for the engine to read it from the driver.
    std::string_view unreadable_characters;
};

extern const engine_info tex_engine;
extern const engine_info mf_engine;

// Program state, set while the command line is read.
extern const engine_info* current_engine;
extern bool executables_only;  // -g
extern bool quiet;             // -q; the engine reads the null device
extern std::uint32_t stack_size;  // minimum stack written into the launcher
extern std::string program_path;  // argv[0]
extern std::string program_name;  // its base name, for the usage text
extern std::vector<std::string> path_list;
extern std::string start_directory;

inline constexpr std::uint32_t default_stack_size = 0x80000;
inline constexpr std::uint32_t least_stack_size = 0x40000;

struct build_job {
    std::string ini_engine;      // with the executable suffix while searched, then without
    std::string vir_engine;
    std::string base_name;       // of the format, its log and the launcher
    std::string launcher_path;   // in the vir engine's directory
    std::string engine_directory;  // where the vir engine was found
    std::string format_file;     // base_name + format extension, no directory
    std::string pool_directory;  // build mode only
    std::vector<std::string> inputs;  // build mode only
    int input_count = 0;
};

// A byte count: decimal digits (wrapping at 2^32), then nothing, K/k or M/m.
// Anything else prints "TEXT: invalid value." and ends the program with status 1.
std::uint32_t parse_size(std::string_view text);

// Writes the usage text and ends the program with status 1.
[[noreturn]] void print_usage();

// Whether split_list keeps empty elements, which kpathsea reads as "the
// default path here".
enum class empty_elements { drop, keep };
// The elements of a list separated by platform::list_separator. An unset or
// empty text gives no elements.
std::vector<std::string> split_list(const std::optional<std::string>& text, empty_elements empties);

// The directory where `name` exists: start_directory when it exists in the
// current directory, else the first element D of `list` with D\name.
// nullptr when there is none.
const std::string* find_on_path(std::string_view name, const std::vector<std::string>& list);

// The steps of the entry point that read and check the command line; each
// prints its message and ends the program with status 1 on failure.
void choose_engine();
// Reads the options; returns the index of the first argument after them.
std::size_t read_options(const std::vector<std::string>& args);
void check_argument_count(std::size_t count);
void apply_stack_floor();
build_job job_from_arguments(const std::vector<std::string>& args, std::size_t first);
void check_base_name(const std::string& base_name);
// Build mode: the start directory goes into a list, so it cannot hold the
// list separator; each input must be a name the engine can read from the driver.
void check_build_names(const build_job& job);
// The launcher replaces only a launcher, and never takes an engine's name.
void check_target(const build_job& job, const std::string& target);
// The engine name E of the invocation name "bake" + E.
std::string engine_name();
// Finds both engines along PATH and fills in the names that follow from them.
void locate_engines(build_job& job, const std::string& engine);
// The pool file's directory, through the path search.
void locate_pool(build_job& job, const std::string& engine);
