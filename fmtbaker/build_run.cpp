#include "fmtbaker/build_run.h"

#include <cctype>
#include <cstdio>

#include "common/helpers.h"
#include "fmtbaker/engines.h"
#include "fmtbaker/path_search.h"
#include "fmtbaker/temporary_file.h"
#include "platform/platform.h"

namespace {

constexpr std::uint32_t driver_mode = 0666;

// "." followed by the elements of the search path `path`, each "." made the
// start directory. Its empty elements search nothing: they are left out, so
// that the engine's kpathsea fills none of them with the default again.
std::string rewritten(const std::string& path, const std::string& start_directory) {
    std::string value = ".";
    for (const std::string& element : split_list(path, empty_elements::drop)) {
        value += platform::list_separator;
        value += element == "." ? start_directory : element;
    }
    return value;
}

// Makes the drive at the start of `path` current, when it has one.
void select_drive_of(const std::string& path) {
    if (path.size() > 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
        select_drive(std::tolower(static_cast<unsigned char>(path[0])) - 'a');
    }
}

// The driver line that inputs `name`. A name with blanks is quoted, as the
// engines read it; TeX drops a line's rest at '%' as a comment, so for a
// name with one the character is made an ordinary one while the name is
// read, and back before the file's first line is.
std::string input_line(const std::string& name) {
    if (name.find('%') != std::string::npos) {
        return "\\begingroup\\catcode`\\%=12 \\expandafter\\endgroup\\input \"" + name + "\" \n";
    }
    if (name.find_first_of(" \t") != std::string::npos) return "\\input \"" + name + "\"\n";
    return "\\input " + name + "\n";
}

// The driver's text: each input, without the engine's own extension, then
// the dump command.
std::string driver_text(const build_job& job) {
    std::string text;
    for (const std::string& input : job.inputs) {
        name_parts parts = split_name(input);
        bool own_extension = std::string_view(input).substr(parts.extension) == job.engine->input_extension;
        text += input_line(own_extension ? input.substr(0, parts.extension) : input);
    }
    text += "\\dump\n";
    return text;
}

std::string ini_engine_path(const build_job& job) {
    std::string path = job.engine_directory;
    return append_component(path, job.ini_engine);
}

// Runs the ini engine through the job's build launcher on the driver; 0 when it ended
// with status 0. Says why when it could not be started or a signal ended it.
int run_engine(const build_job& job, const std::string& temporary_base) {
    platform::child_streams streams;
    if (job.quiet) streams.input = std::string(platform::null_device);
    platform::child_outcome outcome =
        platform::run_child(job.build_launcher, {job.launcher_path, "\\input ", temporary_base}, platform::command_lookup::none,
                            streams);
    if (!outcome.started) {
        if (!platform::termination_arrived()) {
            std::fprintf(stderr, "%s: cannot run: %s.\n", ini_engine_path(job).c_str(),
                         outcome.failure.text().c_str());
        }
        return -1;
    }
    if (outcome.signal != 0) {
        std::fprintf(stderr, "%s: killed by signal %d (%s).\n", ini_engine_path(job).c_str(), outcome.signal,
                     platform::signal_text(outcome.signal).c_str());
        return -1;
    }
    return outcome.exit_status == 0 ? 0 : -1;
}

// Files the temporary format as the job's format when the engine succeeded;
// the rename replaces an older format in one step, and a failed run leaves
// it alone. 0 when the format was filed.
int file_format(const build_job& job, int engine_result, const std::string& temporary_format) {
    if (engine_result == 0) {
        if (!platform::exists(temporary_format)) {
            std::fprintf(stderr, "%s: ended without writing %s.\n", ini_engine_path(job).c_str(),
                         job.format_file.c_str());
            return -1;
        }
        platform::error failed = platform::rename_file(temporary_format, job.format_file);
        if (failed.ok()) return 0;
        report_error(job.format_file, failed);
    }
    if (platform::exists(temporary_format)) (void)platform::remove_file(temporary_format);
    return -1;
}

void file_log(const build_job& job, const std::string& temporary_log) {
    if (platform::exists(temporary_log)) (void)platform::rename_file(temporary_log, job.base_name + ".log");
}

}  // namespace

void rewrite_input_path(const engine_info& engine, const std::string& start_directory) {
    std::string variable(engine.input_path_variable);
    std::optional<std::string> value = platform::get_env(variable);
    // Set but empty: the engine gets "." alone.
    if (value && value->empty()) {
        set_search_variable(variable, ".");
        return;
    }
    if (!value && !configured_value(variable)) return;
    set_search_variable(variable, rewritten(input_search_path(engine.pool), start_directory));
}

int run_format_build(const build_job& job) {
    select_drive_of(job.pool_directory);
    std::string saved_directory = platform::current_directory();
    (void)platform::change_directory(job.pool_directory);

    // The driver's name is held from its exclusive creation until it is
    // removed last, so a build beside this one never draws the same
    // temporary format or log.
    std::string driver_name;
    platform::file_handle driver =
        create_temporary("tmp", job.engine->input_extension, driver_mode, driver_name);
    bool created = driver.is_open();
    bool driver_written = created && platform::write_all(driver, driver_text(job)).ok();
    driver_written = platform::close_file(driver).ok() && driver_written;
    int result = -1;
    if (!driver_written) {
        if (created) (void)platform::remove_file(driver_name);
        std::fputs("cannot open temporary file.\n", stderr);
    } else {
        std::string temporary_base = driver_name.substr(0, split_name(driver_name).extension);
        int engine_result = run_engine(job, temporary_base);
        result = file_format(job, engine_result, temporary_base + std::string(job.engine->format_extension));
        file_log(job, temporary_base + ".log");
        (void)platform::remove_file(driver_name);
    }

    (void)platform::change_directory(saved_directory);
    if (!job.start_directory.empty()) select_drive(std::tolower(static_cast<unsigned char>(job.start_directory[0])) - 'a');
    (void)platform::change_directory(job.start_directory);
    return result;
}
