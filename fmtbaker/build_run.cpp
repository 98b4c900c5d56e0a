#include "fmtbaker/build_run.h"

#include <cctype>
#include <cstdio>

#include "common/helpers.h"
#include "fmtbaker/path_search.h"
#include "fmtbaker/temporary_file.h"
#include "platform/platform.h"

namespace {

constexpr std::uint32_t driver_mode = 0666;

// Appends the elements of `value` to `path`, "." made the start directory.
// An empty element is where kpathsea puts the default path: the texmf.cnf
// value `default_value` goes there, rewritten alike; without one the element
// stays empty for the engine's kpathsea to fill.
void append_rewritten(std::string& path, const std::string& value, const std::optional<std::string>& default_value) {
    for (const std::string& element : split_list(expand_variables(value), empty_elements::keep)) {
        if (element.empty() && default_value) {
            append_rewritten(path, *default_value, std::nullopt);
            continue;
        }
        path += platform::list_separator;
        path += element == "." ? start_directory : element;
    }
}

// Makes the drive at the start of `path` current, when it has one.
void select_drive_of(const std::string& path) {
    if (path.size() > 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
        select_drive(std::tolower(static_cast<unsigned char>(path[0])) - 'a');
    }
}

// The driver's text: each input, without the engine's own extension, then
// the dump command.
std::string driver_text(const build_job& job) {
    std::string text;
    for (const std::string& input : job.inputs) {
        name_parts parts = split_name(input);
        bool own_extension = std::string_view(input).substr(parts.extension) == current_engine->input_extension;
        text += "\\input ";
        text += own_extension ? input.substr(0, parts.extension) : input;
        text += '\n';
    }
    text += "\\dump\n";
    return text;
}

int run_engine(const build_job& job, const std::string& temporary_base) {
    platform::child_streams streams;
    if (quiet) streams.input = std::string(platform::null_device);
    return platform::spawn_and_wait(job.launcher_path, {job.launcher_path, "\\input ", temporary_base},
                                    platform::command_lookup::none, streams);
}

// Files the temporary format as the job's format when the engine succeeded;
// the rename replaces an older format in one step, and a failed run leaves
// it alone. 0 when the format was filed.
int file_format(const build_job& job, int engine_result, const std::string& temporary_format) {
    if (engine_result == 0 && platform::rename_file(temporary_format, job.format_file) == 0) return 0;
    if (platform::exists(temporary_format)) platform::remove_file(temporary_format);
    return -1;
}

void file_log(const build_job& job, const std::string& temporary_log) {
    if (platform::exists(temporary_log)) platform::rename_file(temporary_log, job.base_name + ".log");
}

}  // namespace

void rewrite_input_path() {
    std::string variable(current_engine->input_path_variable);
    std::optional<std::string> configured = configured_value(variable);
    std::optional<std::string> value = platform::get_env(variable);
    // An empty value has no elements: the engine gets "." alone.
    bool from_environment = value.has_value();
    if (!from_environment) value = configured;
    if (!value) return;
    std::string path = ".";
    append_rewritten(path, *value, from_environment ? configured : std::nullopt);
    set_search_variable(variable, path);
}

int run_format_build(const build_job& job) {
    select_drive_of(job.pool_directory);
    std::string saved_directory = platform::current_directory();
    platform::change_directory(job.pool_directory);

    // The driver's name is held from its exclusive creation until it is
    // removed last, so a build beside this one never draws the same
    // temporary format or log.
    std::string driver_name;
    platform::file_handle driver =
        create_temporary("tmp", current_engine->input_extension, driver_mode, driver_name);
    bool created = driver.is_open();
    bool driver_written = created && platform::write_all(driver, driver_text(job)) == 0;
    driver_written = platform::close_file(driver) == 0 && driver_written;
    int result = -1;
    if (!driver_written) {
        if (created) platform::remove_file(driver_name);
        std::fputs("cannot open temporary file.\n", stderr);
    } else {
        std::string temporary_base = driver_name.substr(0, split_name(driver_name).extension);
        int engine_result = run_engine(job, temporary_base);
        result = file_format(job, engine_result, temporary_base + std::string(current_engine->format_extension));
        file_log(job, temporary_base + ".log");
        platform::remove_file(driver_name);
    }

    platform::change_directory(saved_directory);
    if (!start_directory.empty()) select_drive(std::tolower(static_cast<unsigned char>(start_directory[0])) - 'a');
    platform::change_directory(start_directory);
    return result;
}
