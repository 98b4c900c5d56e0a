/*
 * Reads the command line into process-wide settings and a build_job, then finds the engines and
 * the pool file and checks the names. program_path must be set before choose_engine, which picks
 * the engine row the later steps read. read_options comes before check_argument_count,
 * apply_stack_floor and job_from_arguments, since these depend on the flags and the stack size it
 * stores. locate_engines has to precede check_target, which needs its engine names. A refusal is
 * printed to stderr and ends the process with status 1, so a function that returns has accepted
 * its input.
 */
#include "fmtbaker/job.h"

#include <cstdio>
#include <cstdlib>

#include "common/helpers.h"
#include "fmtbaker/path_search.h"
#include "platform/platform.h"

// A '"' would end the quotes around a name; METAFONT ends a name at '%' and
// ';' even inside them.
const engine_info tex_engine{"TeX formats", ".fmt", ".tex", "TEXINPUTS", pool_format::tex_pool, "tex", "plain.tex",
                             "\""};
const engine_info mf_engine{"METAFONT bases", ".base", ".mf", "MFINPUTS", pool_format::mf_pool, "mf",
                            "plain.mf modes.mf", "\"%;"};

// The TeX row stays in force unless choose_engine recognises the METAFONT builder.
const engine_info* current_engine = &tex_engine;
bool executables_only = false;
bool quiet = false;
std::uint32_t stack_size = default_stack_size;
std::string program_path;
std::string program_name;
std::vector<std::string> path_list;
// find_on_path hands out this string's address, so changing it would also change a result still in
// use.
std::string start_directory;

namespace {

// The longest base name with and without long file names.
constexpr std::size_t long_base_name = 16;
constexpr std::size_t short_base_name = 8;

constexpr std::string_view builder_prefix = "bake";

// The message is printed as it stands, so callers supply the line end. Being noreturn, it lets
// parse_size finish without a return value after a refusal.
[[noreturn]] void fail(const std::string& message) {
    std::fputs(message.c_str(), stderr);
    std::exit(1);
}

// The base name of a path, extension included.
std::string_view base_of(std::string_view path) { return path.substr(split_name(path).base); }

}  // namespace

// Takes the leading digits as the value and the whole remainder as the suffix. "256K" gives 256,
// then 256 << 10 = 262144, which is exactly least_stack_size; "256KB" is refused because its
// remainder is "KB".
std::uint32_t parse_size(std::string_view text) {
    std::uint32_t value = 0;
    std::size_t at = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + static_cast<std::uint32_t>(text[at] - '0');
    }
    std::string_view suffix = text.substr(at);
    if (suffix.empty()) return value;
    if (suffix == "K" || suffix == "k") return value << 10;
    if (suffix == "M" || suffix == "m") return value << 20;
    fail(std::string(text) + ": invalid value.\n");
}

// Does not return: it exits with status 1, which is how check_argument_count stops a run.
// program_name and current_engine must be set by then, or the text shows an empty name and the TeX
// examples.
void print_usage() {
    const char* p = program_name.c_str();
    const engine_info& r = *current_engine;
    std::fprintf(stderr, "\n%s version 0.4\n", p);
    std::fputs("\nUsage:\n", stderr);
    std::fprintf(stderr, "  %s [options] <basename> <input-1> [<input-2> ... <input-N>]\n", p);
    // The string_view fields are copied into a std::string because %s needs a terminating zero;
    // the temporary lives until the call ends.
    std::fprintf(stderr, "    Generate %s and executables in the proper directories.\n",
                 std::string(r.description).c_str());
    std::fprintf(stderr, "  %s [options] -g <basename>\n", p);
    std::fputs("    Generate only executables in the current directory.\n", stderr);
    std::fputs("\nOptions:\n", stderr);
    std::fputs("  -q               Quiet mode.\n", stderr);
    std::fputs("  -s <stack-size>  Amount of stack space.\n", stderr);
    std::fputs("\nExamples:\n", stderr);
    std::fprintf(stderr, "  %s -s 256K %s %s\n", p, std::string(r.example_name).c_str(),
                 std::string(r.example_inputs).c_str());
    std::fprintf(stderr, "  %s -g %s\n", p, std::string(r.example_name).c_str());
    std::exit(1);
}

std::vector<std::string> split_list(const std::optional<std::string>& text, empty_elements empties) {
    std::vector<std::string> elements;
    if (!text || text->empty()) return elements;
    std::string_view rest = *text;
    // One more round follows the last separator, so a trailing separator yields a final empty
    // element. With ';' as the separator, "a;;b" gives a, an empty element and b under keep, but a
    // and b under drop.
    for (bool more = true; more;) {
        std::size_t end = rest.find(platform::list_separator);
        std::string_view element = rest.substr(0, end);
        more = end != std::string_view::npos;
        rest = more ? rest.substr(end + 1) : std::string_view{};
        if (!element.empty() || empties == empty_elements::keep) elements.push_back(dup_or_die(element));
    }
    return elements;
}

// Looks in the current directory first, then along the list in order, and returns the address of
// the directory's string, not a copy. The list must therefore outlive the result.
const std::string* find_on_path(std::string_view name, const std::vector<std::string>& list) {
    if (platform::exists(name)) return &start_directory;
    for (const std::string& directory : list) {
        std::string candidate = directory + "\\" + std::string(name);
        if (platform::exists(candidate)) return &directory;
    }
    return nullptr;
}

void choose_engine() {
    name_parts parts = split_name(program_path);
    program_name = program_path.substr(parts.base);
    // Compares the name without directory and extension, so "bakemf.exe" matches too. The
    // comparison is exact, including case, and any other name leaves current_engine alone.
    if (std::string_view(program_path).substr(parts.base, parts.extension - parts.base) == "bakemf") {
        current_engine = &mf_engine;
    }
}

// Returns the index of the first argument that is empty or does not begin with '-', or args.size()
// when there is none. A lone "-" has no letters and is passed over.
std::size_t read_options(const std::vector<std::string>& args) {
    std::size_t at = 1;
    for (; at < args.size() && !args[at].empty() && args[at][0] == '-'; ++at) {
        const std::string& arg = args[at];
        // Letters can share one argument: "-gq" sets both flags, and of -q and -v the later one
        // wins.
        for (std::size_t letter = 1; letter < arg.size(); ++letter) {
            char flag = arg[letter];
            if (flag == 'g') {
                executables_only = true;
            } else if (flag == 'q') {
                quiet = true;
            } else if (flag == 'v') {
                quiet = false;
            } else if (flag == 's') {
                // The size is the rest of this argument, as in "-s256K" or "-qs256K", or else the
                // whole next argument.
                if (letter + 1 < arg.size()) {
                    stack_size = parse_size(std::string_view(arg).substr(letter + 1));
                } else if (at + 1 < args.size()) {
                    // Advancing at here makes the outer loop step past the size, which would
                    // otherwise be taken for the base name.
                    stack_size = parse_size(args[++at]);
                } else {
                    fail("-s: requires just one argument.\n");
                }
                // What follows the letter was the size, so it must not be read as more flags.
                break;
            } else {
                fail("-" + std::string(1, flag) + ": unknown flag.\n");
            }
        }
    }
    return at;
}

void check_argument_count(std::size_t count) {
    // Counts the arguments after the options: the base name alone with -g, otherwise the base name
    // and at least one input.
    if (executables_only ? count != 1 : count < 2) print_usage();
}

// A size equal to the floor passes silently. A request of 128K is 131072, below 262144, so it is
// reported and raised.
void apply_stack_floor() {
    if (stack_size >= least_stack_size) return;
    std::fprintf(stderr, "%lu: user-specific amount of stack is too small.\n", static_cast<unsigned long>(stack_size));
    std::fprintf(stderr, "`%lu' is used instead.\n", static_cast<unsigned long>(least_stack_size));
    stack_size = least_stack_size;
}

// Reads args[first] unchecked, so check_argument_count must have passed. With -g the inputs stay
// empty, which leaves check_build_names no names to look at.
build_job job_from_arguments(const std::vector<std::string>& args, std::size_t first) {
    build_job job;
    job.base_name = args[first];
    if (!executables_only) {
        job.inputs.assign(args.begin() + static_cast<long>(first) + 1, args.end());
        job.input_count = static_cast<int>(job.inputs.size());
    }
    return job;
}

void check_base_name(const std::string& base_name) {
    if (base_name.empty()) fail("empty basename.\n");
    name_parts parts = split_name(base_name);
    if (parts.base != 0 || parts.extension != base_name.size()) {
        fail(base_name + ": can not include directory or extension.\n");
    }
    // The limit depends on the file system's support: 16 characters with long file names, 8
    // without, and a name of just that length is accepted.
    std::size_t longest = platform::long_file_names() ? long_base_name : short_base_name;
    if (base_name.size() > longest) fail(base_name + ": too long basename.\n");
}

void check_build_names(const build_job& job) {
    // The directory becomes one element of a search path, where a separator inside its name would
    // split it in two.
    if (start_directory.find(platform::list_separator) != std::string::npos) {
        fail(start_directory + ": the directory's name holds the list separator '" +
             std::string(1, platform::list_separator) + "'.\n");
    }
    for (const std::string& input : job.inputs) {
        if (input.find_first_of("\n\r") != std::string::npos) fail("an input name holds a line end.\n");
        // The set depends on the engine: "a;b" is refused for METAFONT but accepted for TeX, whose
        // set holds only the double quote.
        if (input.find_first_of(current_engine->unreadable_characters) != std::string::npos) {
            fail(input + ": the engine cannot input this name.\n");
        }
    }
}

void check_target(const build_job& job, const std::string& target) {
    if (job.base_name == job.ini_engine || job.base_name == job.vir_engine) {
        fail(job.base_name + ": is the name of an engine.\n");
    }
    platform::file_status status;
    if (platform::status(target, status) != 0) return;
    // status describes the link itself where there is one, so a link is refused even if it leads
    // to a launcher.
    if (status.is_link || !platform::is_launcher(target)) {
        fail(platform::native_path(target) + ": exists and is not a launcher.\n");
    }
}

std::string engine_name() {
    std::string_view own = base_of(program_path);
    if (own.substr(0, builder_prefix.size()) != builder_prefix) fail(program_path + ": invalid program name.\n");
    std::string engine = dup_or_die(own.substr(builder_prefix.size()));
    // Cuts the extension from the name that is left: "bakemf.exe" has become "mf.exe" and ends as
    // "mf".
    engine.resize(split_name(engine).extension);
    return engine;
}

void locate_engines(build_job& job, const std::string& engine) {
    job.ini_engine = "ini" + engine + std::string(platform::exe_suffix);
    job.vir_engine = "vir" + job.ini_engine.substr(3);
    if (find_on_path(job.ini_engine, path_list) == nullptr) fail(job.ini_engine + ": cannot find.\n");
    const std::string* vir_directory = find_on_path(job.vir_engine, path_list);
    if (vir_directory == nullptr) fail(job.vir_engine + ": cannot find.\n");

    // The launcher goes where the vir engine was found; the ini engine only has to exist somewhere
    // along the search.
    job.engine_directory = *vir_directory;
    job.launcher_path = *vir_directory + "\\" + job.base_name + std::string(platform::exe_suffix);
    // The suffix was needed for the search alone; check_target compares the base name with the
    // names without it.
    job.ini_engine.resize(job.ini_engine.size() - platform::exe_suffix.size());
    job.vir_engine.resize(job.vir_engine.size() - platform::exe_suffix.size());
    job.format_file = job.base_name + std::string(current_engine->format_extension);
}

void locate_pool(build_job& job, const std::string& engine) {
    std::string pool_name = engine + ".pool";
    set_search_program(job.base_name);
    std::optional<std::string> pool_file = find_pool_file(pool_name, current_engine->pool);
    if (!pool_file) {
        report_error(pool_name);
        std::exit(1);
    }
    job.pool_directory = pool_file->substr(0, split_name(*pool_file).base);
    // The length test keeps a root such as "c:\" whole, while "c:\tex\" loses its last backslash.
    if (job.pool_directory.size() > 3 && job.pool_directory.back() == '\\') job.pool_directory.pop_back();
}
