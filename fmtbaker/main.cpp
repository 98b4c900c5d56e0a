// fmtbaker: builds a TeX format or a METAFONT base and leaves a launcher
// named after it beside the engine, so that typing the format's name runs
// the engine with that format. The engine comes from the invocation name,
// "bake" + engine ("bakemf" for METAFONT); started as fmtbaker it is baketex.
#include "common/env_files.h"
#include "common/helpers.h"
#include "fmtbaker/build_run.h"
#include "fmtbaker/job.h"
#include "fmtbaker/launcher.h"
#include "platform/platform.h"

namespace {

int bake_format(std::vector<std::string>& args) {
    program_path = args[0];
    choose_engine();
    std::size_t first = read_options(args);
    check_argument_count(args.size() - first);
    apply_stack_floor();
    path_list = split_list(platform::get_env("PATH"), empty_elements::drop);
    build_job job = job_from_arguments(args, first);
    start_directory = platform::current_directory();
    check_base_name(job.base_name);
    std::string engine = engine_name();
    locate_engines(job, engine);
    std::string target = executables_only ? job.base_name + std::string(platform::exe_suffix) : job.launcher_path;
    check_target(job, target);
    if (!executables_only) check_build_names(job);

    platform::ignore_interrupts();
    platform::hold_termination();
    int result = 0;
    if (!executables_only) {
        locate_pool(job, engine);
        // The build runs through a launcher of its own: the format's command
        // never starts the ini engine, whatever happens to this run.
        std::string ini_launcher;
        if (write_temporary_launcher(job.launcher_path + ".tmp", {stack_size, job.ini_engine, job.base_name},
                                     ini_launcher) != 0) {
            return 1;
        }
        rewrite_input_path();
        result = run_format_build(job, ini_launcher);
        platform::remove_file(ini_launcher);
    }
    // A run ended by a signal leaves the launcher as it was.
    platform::end_if_terminated();
    // Whatever the run did, the format's command starts the vir engine.
    if (write_launcher(target, {stack_size, job.vir_engine, job.base_name}) != 0) return 1;
    return result < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    platform::startup_settings settings;
    settings.flags = startup_flags;
    settings.wildcard_hook = wildcard_hook;
    settings.env_loader = apply_env_files;
    settings.own_file_name = "fmtbaker";
    settings.builtin_name = "baketex";
    return platform::run_program(argc, argv, settings, bake_format);
}
