#include "fmtbaker/build_run.h"

#include "common/helpers.h"
#include "fmtbaker/engines.h"
#include "fmtbaker/path_search.h"
#include "common/temporary_file.h"
#include "platform/platform.h"

namespace {

constexpr std::uint32_t driver_mode = 0666;

// `element` of a search path as seen from the pool directory: a relative
// one ("." and "./lib" as much as "lib") is taken from the start directory.
std::string from_start(std::string_view element, const std::string& start_directory) {
    if (element.substr(0, 2) == "!!") return "!!" + from_start(element.substr(2), start_directory);
    if (element.empty() || element[0] == '/' || element[0] == '\\' || element[0] == '~') return std::string(element);
    if (element == ".") return start_directory;
    if (element.substr(0, 2) == "./") element.remove_prefix(1);
    std::string joined = start_directory;
    if (element[0] == '/') {
        // "/" + "//" must stay "//", the root and its subdirectories.
        if (!joined.empty() && joined.back() == '/') joined.pop_back();
        return joined + std::string(element);
    }
    return append_found(joined, element);
}

// The elements of the search path `path`, each relative one taken from the
// start directory; empty when it has none. Its empty elements search
// nothing: they are left out, so that the engine's kpathsea fills none of
// them with the default again.
std::string rewritten(const std::string& path, const std::string& start_directory) {
    std::string value;
    bool relative = false;
    for (const std::string& element : split_list(path, empty_elements::drop)) {
        std::string from_there = from_start(element, start_directory);
        relative = relative || from_there != element;
        if (!value.empty()) value += platform::list_separator;
        value += from_there;
    }
    return relative ? value : std::string();
}

// Characters that stand as they are in a name the engine reads; any other
// could have another meaning for TeX when the name is read.
bool is_plain_name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '/' ||
           c == '-';
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The driver line that inputs `name`. A name with blanks is quoted, as the
// engines read it. For TeX, every other character of the name that might be
// special (a comment '%', an active '~', '^^' notation, and whatever an
// earlier input made active) is made an ordinary one while the name is
// read, and back before the file's first line is; so are the quotes, and
// the blanks, which TeX would otherwise read as one space however many
// there are, a tab included. Each assignment ends at \relax, as a blank
// cannot end it once blanks are ordinary; they come last.
std::string input_line(const std::string& name, const engine_info& engine) {
    bool quoted = name.find_first_of(" \t") != std::string::npos;
    std::string ordinary;
    if (&engine == &tex_engine) {
        for (char c : name) {
            if (!is_plain_name_character(c) && !is_blank(c) && ordinary.find(c) == std::string::npos) ordinary += c;
        }
        if (!ordinary.empty()) quoted = true;
        if (quoted) ordinary = '"' + ordinary;
        for (char blank : {' ', '\t'}) {
            if (name.find(blank) != std::string::npos) ordinary += blank;
        }
    }
    if (!ordinary.empty()) {
        std::string line = "\\begingroup";
        for (char c : ordinary) line += "\\catcode`\\" + std::string(1, c) + "=12\\relax";
        return line + "\\expandafter\\endgroup\\input\"" + name + "\"\n";
    }
    if (quoted) return "\\input \"" + name + "\"\n";
    return "\\input " + name + "\n";
}

// The driver's text: each input, without the engine's own extension, then
// the dump command.
std::string driver_text(const build_job& job) {
    std::string text;
    for (const std::string& typed : job.inputs) {
        std::string input = input_as_read(typed, job.start_directory);
        name_parts parts = split_name(input);
        std::string cut = input.substr(0, parts.extension);
        // The engine adds its extension only to a name without one: x.tex.tex stays whole.
        bool own_extension = std::string_view(input).substr(parts.extension) == job.engine->input_extension &&
                             split_name(cut).extension == cut.size();
        text += input_line(own_extension ? cut : input, *job.engine);
    }
    text += "\\dump\n";
    return text;
}

std::string ini_engine_path(const build_job& job) {
    std::string path = job.engine_directory;
    return append_typed(path, job.ini_engine);
}

// A name in the pool directory, as messages give it.
std::string in_pool(const build_job& job, std::string_view name) {
    std::string path = job.pool_directory;
    return platform::native_path(append_typed(path, name));
}

// Runs the ini engine through the job's build launcher on the driver; none
// when it ended with status 0. The engine writes under the format's own name
// into the build's own directory, so no name it writes can be planted
// beforehand or met by another build. It starts in that directory, entered
// through its handle: a name put in its place while the engine runs leads
// the engine nowhere else. The message says why when it could not
// be started, a signal ended it, or how it ended cannot be told; the engine
// reports its own errors. `interrupted` when Ctrl-C came before it started,
// or while it ran and it then failed: the engine, which gets Ctrl-C too, may
// take it as an instruction and go on.
problem run_engine(const build_job& job, const own_directory& place, const std::string& driver_base,
                   bool& interrupted) {
    platform::child_streams streams;
    if (job.quiet) streams.input = std::string(platform::null_device);
    streams.directory = place.handle;
    std::vector<std::string> args{job.launcher_path, "-jobname=" + job.base_name, "-output-directory=.",
                                  "\\input ", "./" + driver_base};
    if (platform::interrupt_arrived()) {
        interrupted = true;
        return problem::already_reported();
    }
    platform::child_outcome outcome =
        platform::run_child(job.build_launcher, args, platform::command_lookup::none, streams);
    bool failed = !outcome.started || outcome.failure.failed() || outcome.signal != 0 || outcome.exit_status != 0;
    interrupted = platform::interrupt_arrived() && failed;
    // A signal that reached this program too ends the run, as the user asked.
    if (failed && (interrupted || platform::termination_arrived())) return problem::already_reported();
    if (!outcome.started) return shown_name(ini_engine_path(job)) + ": cannot run: " + outcome.failure.text() + ".\n";
    if (outcome.failure.failed()) {
        return shown_name(ini_engine_path(job)) + ": cannot wait for it: " + outcome.failure.text() + ".\n";
    }
    if (outcome.signal != 0) {
        return shown_name(ini_engine_path(job)) + ": killed by signal " + std::to_string(outcome.signal) + " (" +
               platform::signal_text(outcome.signal) + ").\n";
    }
    if (outcome.exit_status != 0) return problem::already_reported();
    return std::nullopt;
}

std::string vir_engine_path(const build_job& job) {
    std::string path = job.engine_directory;
    return append_typed(path, job.vir_engine + std::string(platform::exe_suffix));
}

// The vir engine loads the format the ini engine wrote in `place`, and ends
// at once: a format cut short (the ini engine reports a full disk when it
// closes the file, and still ends with status 0) cannot be loaded, and is
// not filed. The engine writes its log only once the format is loaded.
problem check_format_loads(const build_job& job, const own_directory& place) {
    std::string null(platform::null_device);
    std::string check_name = job.base_name + "-check";
    std::string vir_engine = vir_engine_path(job);
    // Under the format's name, as its launcher starts it, for the
    // configuration it reads (such as the memory sizes the format was made with).
    std::vector<std::string> args{vir_engine, "-progname=" + job.base_name,
                                  std::string(job.engine->load_option) + "./" + job.base_name,
                                  "-jobname=" + check_name, "-output-directory=.", "\\dump"};
    platform::child_outcome outcome =
        platform::run_child(vir_engine, args, platform::command_lookup::none, {null, null, null, place.handle});
    if (platform::termination_arrived()) return problem::already_reported();
    if (has_entry(place, check_name + ".log")) return std::nullopt;
    if (!outcome.started) return shown_name(vir_engine) + ": cannot run: " + outcome.failure.text() + ".\n";
    return shown_name(vir_engine) + ": cannot load " + shown_name(job.format_file) +
           " as the build wrote it, so it was not filed.\n";
}

// Files the format the engine wrote in `place` as the job's format; the
// rename replaces an older format in one step.
problem file_format(const build_job& job, const own_directory& place) {
    platform::error failed = platform::rename_from(place.handle, job.format_file, job.format_file);
    if (failed.failed()) return error_line(in_pool(job, job.format_file), failed);
    return std::nullopt;
}

// Files the engine's log, also after a failed run, and then says where it
// is: the engine's own last line names the build's directory, which is gone.
// A failed run's empty log (the engine killed before it wrote it out, or a
// full disk) would only take the place of the kept format's own.
problem file_log(const build_job& job, const own_directory& place, bool format_filed) {
    std::string log_name = job.base_name + ".log";
    platform::file_status log;
    if (platform::status_at(place.handle, log_name, log).failed()) return std::nullopt;
    if (!format_filed && log.size == 0) return std::nullopt;
    if (platform::error failed = platform::rename_from(place.handle, log_name, log_name); failed.failed()) {
        return error_line(in_pool(job, log_name), failed);
    }
    if (!format_filed) return "The log is in " + shown_name(in_pool(job, log_name)) + ".\n";
    return std::nullopt;
}

// The build's directory and driver live in the pool directory, which the
// message names: the build's directory is gone by the time it is read.
std::string no_temporary_file(const build_job& job, const platform::error& failed) {
    return "cannot open temporary file in " + shown_name(platform::native_path(job.pool_directory)) + ": " +
           failed.text() + ".\n";
}

// Writes the driver in `place` and runs the engine on it; the outcome as
// run_format_build gives it.
build_outcome build_in(const build_job& job, const own_directory& place) {
    std::string driver_name;
    platform::file_handle driver =
        create_temporary_at(place.handle, "tmp", job.engine->input_extension, driver_mode, driver_name);
    platform::error not_written = driver.is_open() ? platform::write_all(driver, driver_text(job)) : driver.failure;
    if (platform::error closed = platform::close_file(driver); not_written.ok()) not_written = closed;
    if (not_written.failed()) return {false, false, no_temporary_file(job, not_written)};
    std::string driver_base = driver_name.substr(0, split_name(driver_name).extension);
    // A failed run, and one a signal ends, leave the older format alone.
    bool interrupted = false;
    problem failed = run_engine(job, place, driver_base, interrupted);
    if (!failed && platform::termination_arrived()) failed = problem::already_reported();
    if (!failed && !has_entry(place, job.format_file)) {
        failed = shown_name(ini_engine_path(job)) + ": ended without writing " + shown_name(job.format_file) + ".\n";
    }
    if (!failed) failed = check_format_loads(job, place);
    if (!failed) failed = file_format(job, place);
    problem log_failed = file_log(job, place, !failed);
    return {!failed, interrupted, failed.message() + log_failed.message()};
}

}  // namespace

void rewrite_search_paths(const engine_info& engine, const std::string& start_directory) {
    for (const engine_search_path& path : engine_search_paths(engine.pool)) {
        std::string value = rewritten(search_path(path.format), start_directory);
        if (!value.empty()) set_search_variable(std::string(path.variable), value);
    }
}

build_outcome run_format_build(const build_job& job) {
    select_drive_of(job.pool_directory);
    std::string saved_directory = platform::current_directory();
    build_outcome outcome;
    own_directory place;
    if (platform::error failed = platform::change_directory(job.pool_directory); failed.failed()) {
        outcome.messages = error_line(platform::native_path(job.pool_directory), failed);
    } else if (platform::error failed = make_own_directory("", "tmp", 0700, place); failed.failed()) {
        outcome.messages = no_temporary_file(job, failed);
    } else {
        outcome = build_in(job, place);
        remove_own_directory(place);
    }

    (void)platform::change_directory(saved_directory);
    select_drive_of(job.start_directory);
    (void)platform::change_directory(job.start_directory);
    return outcome;
}
