/*
 * Turns the invocation name into engine names, finds both engines and the pool file, and checks
 * the names a run will write. engine_name yields the bare name that locate_engines and locate_pool
 * build on. locate_engines needs the base name, the path list and the start directory in the job,
 * and leaves the names that check_target compares, so it runs before that check. A problem carries
 * the message text; nullopt means the check passed.
 */
#include "fmtbaker/engines.h"

#include "common/helpers.h"
#include "fmtbaker/path_search.h"
#include "platform/platform.h"

// A '"' would end the quotes around a name; METAFONT ends a name at '%' and
// ';' even inside them. A '\' can only come from the start directory, as a
// typed one is a directory separator: it would end the driver's own
// commands once made an ordinary character.
const engine_info tex_engine{"TeX formats", ".fmt", ".tex", pool_format::tex_pool, "tex", "plain.tex",
                             "\"\\", "-fmt="};
const engine_info mf_engine{"METAFONT bases", ".base", ".mf", pool_format::mf_pool, "mf",
                            "plain.mf modes.mf", "\"%;\\", "-base="};

namespace {

// The longest base name with and without long file names.
constexpr std::size_t long_base_name = 16;
constexpr std::size_t short_base_name = 8;

constexpr std::string_view builder_prefix = "bake";

// The base name of a path, extension included.
std::string_view base_of(std::string_view path) { return path.substr(split_name(path).base); }

// Takes the directory by value, because append_typed extends the string it is given.
std::string engine_path(std::string directory, const std::string& name) {
    return platform::native_path(append_typed(directory, name));
}

// The launcher beside the vir engine starts the ini engine of its own
// directory: that must be the one the search found.
problem check_ini_engine_runs(const std::string& found, const std::string& beside, const std::string& vir_engine) {
    platform::file_identity found_file;
    platform::file_identity beside_file;
    // Compares the files themselves, not their paths, so two spellings of one directory still
    // match. An identity that cannot be had counts as a mismatch.
    if (platform::identity(found, found_file).failed() || platform::identity(beside, beside_file).failed() ||
        found_file != beside_file) {
        return shown_name(found) + ": not in the directory of " + shown_name(vir_engine) + ".\n";
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> split_list(const std::optional<std::string>& text, empty_elements empties) {
    if (!text || text->empty()) return {};
    std::vector<std::string> elements = platform::list_elements(*text);
    if (empties == empty_elements::drop) std::erase(elements, std::string());
    return elements;
}

// The pointer returned refers to `start_directory` or to an element of `list`, so it holds only
// while the caller leaves those strings alone.
const std::string* find_on_path(std::string_view name, const std::vector<std::string>& list,
                                const std::string& start_directory) {
    if (platform::is_program(name)) return &start_directory;
    for (const std::string& directory : list) {
        std::string candidate = directory;
        append_typed(candidate, name);
        if (platform::is_program(candidate)) return &directory;
    }
    return nullptr;
}

problem check_base_name(const std::string& base_name) {
    if (base_name.empty()) return "empty basename.\n";
    // split_name gives offsets: without a directory the base begins at 0, and without an extension
    // the extension offset is the full length. "plain.fmt" has its extension offset before 9, so
    // it is refused.
    name_parts parts = split_name(base_name);
    if (parts.base != 0 || parts.extension != base_name.size()) {
        return shown_name(base_name) + ": can not include directory or extension.\n";
    }
    std::size_t longest = platform::long_file_names() ? long_base_name : short_base_name;
    if (base_name.size() > longest) return shown_name(base_name) + ": too long basename.\n";
    return std::nullopt;
}

result<std::string> engine_name(const std::string& program_path) {
    std::string_view own = base_of(program_path);
    // substr clamps to the length, so a name shorter than the prefix is refused here and does not
    // throw.
    if (own.substr(0, builder_prefix.size()) != builder_prefix) {
        return problem(shown_name(program_path) + ": invalid program name.\n");
    }
    std::string engine = dup_or_die(own.substr(builder_prefix.size()));
    // Cuts the program's own extension: "bakemf.exe" leaves "mf.exe" above and "mf" here.
    engine.resize(split_name(engine).extension);
    // The launcher's image name field holds the whole name, or it starts nothing.
    std::string vir_engine = "vir" + engine;
    // "ini" + engine has the same length, so this one test also covers the run's own launcher on
    // the ini engine.
    if (vir_engine.size() > platform::stub_image_name_size) {
        return problem(shown_name(vir_engine) + ": engine name too long for a launcher.\n");
    }
    return engine;
}

problem locate_engines(build_job& job, const std::string& engine) {
    job.ini_engine = "ini" + engine + std::string(platform::exe_suffix);
    // Swaps the three letters of "ini" for "vir" and keeps the suffix: for "tex", "initex" and
    // "virtex", each followed by it.
    job.vir_engine = "vir" + job.ini_engine.substr(3);
    const std::string* ini_directory = find_on_path(job.ini_engine, job.path_list, job.start_directory);
    if (ini_directory == nullptr) return shown_name(job.ini_engine) + ": cannot find.\n";
    const std::string* vir_directory = find_on_path(job.vir_engine, job.path_list, job.start_directory);
    if (vir_directory == nullptr) return shown_name(job.vir_engine) + ": cannot find.\n";

    // Seen from anywhere, since the build runs elsewhere.
    job.engine_directory = absolute_from(job.start_directory, *vir_directory);
    // With -g no format is built and the ini engine is never started, so it has to exist on the
    // path but may be in another directory.
    if (!job.executables_only) {
        std::string found = engine_path(absolute_from(job.start_directory, *ini_directory), job.ini_engine);
        if (problem failed = check_ini_engine_runs(found, engine_path(job.engine_directory, job.ini_engine),
                                                   engine_path(job.engine_directory, job.vir_engine))) {
            return failed;
        }
    }
    job.launcher_path = job.engine_directory;
    append_typed(job.launcher_path, job.base_name + std::string(platform::exe_suffix));
    // The suffix goes only now, since the searches and the identity check above need real file
    // names. From here on the job holds bare names, as check_target and the launcher fields use
    // them.
    job.ini_engine.resize(job.ini_engine.size() - platform::exe_suffix.size());
    job.vir_engine.resize(job.vir_engine.size() - platform::exe_suffix.size());
    job.format_file = job.base_name + std::string(job.engine->format_extension);
    return std::nullopt;
}

problem check_target(const build_job& job, const std::string& target) {
    // Relies on locate_engines having cut the suffixes: base name "virtex" would otherwise not
    // match, and the launcher would be aimed at the engine's own file.
    if (job.base_name == job.ini_engine || job.base_name == job.vir_engine) {
        return shown_name(job.base_name) + ": is the name of an engine.\n";
    }
    platform::file_status status;
    // A status that fails is taken as nothing being there; write_launcher looks again when it puts
    // the file in place.
    if (platform::status(target, status).failed()) return std::nullopt;
    if (status.is_link || !platform::is_launcher(target)) {
        return shown_name(platform::native_path(target)) + ": exists and is not a launcher.\n";
    }
    return std::nullopt;
}

problem check_build_names(const build_job& job) {
    const std::string& start = job.start_directory;
    if (start.find(platform::list_separator) != std::string::npos) {
        return shown_name(start) + ": the directory's name holds the list separator '" +
               std::string(1, platform::list_separator) + "'.\n";
    }
    // kpathsea expands these in a path and has no way to quote them; it
    // splits a path at ';' as well as at the list separator.
    for (std::string_view special : {";", "{", "}", ",", "$", "!!"}) {
        if (start.find(special) != std::string::npos) {
            return shown_name(start) + ": the directory's name holds '" + std::string(special) +
                   "', which a search path cannot carry.\n";
        }
    }
    // Only a leading '~' is refused; one further on passes.
    if (!start.empty() && start[0] == '~') {
        return shown_name(start) + ": the directory's name holds '~', which a search path cannot carry.\n";
    }
    for (const std::string& input : job.inputs) {
        // Checks the name as the driver will hold it, because a relative input brings in the start
        // directory. With METAFONT in "/w/50%", "./a.mf" is refused for the '%' while "a.mf"
        // passes.
        std::string read = input_as_read(input, start);
        if (read.find_first_of("\n\r") != std::string::npos) return "an input name holds a line end.\n";
        if (read.find_first_of(job.engine->unreadable_characters) != std::string::npos) {
            return shown_name(input) + ": the engine cannot input this name.\n";
        }
    }
    return std::nullopt;
}

std::string input_as_read(const std::string& typed, const std::string& start_directory) {
    std::string input = platform::native_path(typed);
    // Runs after native_path, so testing for '/' is enough for names typed with '\\' too.
    if (input.starts_with("./") || input.starts_with("../")) {
        std::string absolute = start_directory;
        return append_found(absolute, input);
    }
    return input;
}

problem locate_pool(build_job& job, const std::string& engine) {
    std::string pool_name = engine + ".pool";
    // Must come before the lookup, as kpathsea chooses its settings by program name.
    set_search_program(job.program_path, job.base_name);
    std::optional<std::string> pool_file = find_pool_file(pool_name, job.engine->pool);
    if (!pool_file) return error_line(pool_name, platform::no_such_file());
    job.pool_directory = pool_file->substr(0, split_name(*pool_file).base);
    // Drops the separator that substr left, except from a drive root: "C:\tex\" becomes "C:\tex",
    // but "C:\" has only three characters and stays.
    if (job.pool_directory.size() > 3 && job.pool_directory.back() == '\\') job.pool_directory.pop_back();
    return std::nullopt;
}
