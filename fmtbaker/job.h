// The records of one run: the engine table's rows and the build job, which
// holds everything the command line decided.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/helpers.h"

// Which pool file an engine family has, for the path search.
enum class pool_format { tex_pool, mf_pool };

struct engine_info {
    std::string_view description;          // for the usage text
    std::string_view format_extension;     // of the format and the engine's temporary output
    std::string_view input_extension;      // of the driver file; cut from inputs written into it
    pool_format pool;
    std::string_view example_name;  // for the usage text
    std::string_view example_inputs;
    // Characters an input name cannot hold for the engine to read it from the driver.
    std::string_view unreadable_characters;
    // The vir engine's option that names the format (or base) to load.
    std::string_view load_option;
};

extern const engine_info tex_engine;
extern const engine_info mf_engine;

inline constexpr std::uint32_t default_stack_size = 0x80000;
inline constexpr std::uint32_t least_stack_size = 0x40000;

struct build_job {
    // What the command line and the start-up decided.
    const engine_info* engine = &tex_engine;
    bool executables_only = false;              // -g
    bool quiet = false;                         // -q: the engine reads the null device
    std::uint32_t stack_size = default_stack_size;  // minimum stack written into the launcher
    std::string program_path;                   // argv[0]
    std::string program_name;                   // its base name, for the usage text
    std::vector<std::string> path_list;         // PATH's elements
    std::string start_directory;

    std::string ini_engine;      // with the executable suffix while searched, then without
    std::string vir_engine;
    std::string base_name;       // of the format, its log and the launcher
    std::string launcher_path;   // in the vir engine's directory
    std::string engine_directory;  // where the vir engine was found
    std::string format_file;     // base_name + format extension, no directory
    std::string pool_directory;  // build mode only
    std::vector<std::string> inputs;  // build mode only
    std::string build_launcher;  // the run's own launcher on the ini engine (build mode)
};
