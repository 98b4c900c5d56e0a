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

    platform::ignore_interrupts();
    if (!executables_only) locate_pool(job, engine);
    if (write_launcher(target) != 0) return 1;
    set_launcher_names(target, job.ini_engine, job.base_name);
    int result = 0;
    if (!executables_only) {
        rewrite_input_path();
        result = run_format_build(job);
    }
    // Whatever the run did, the launcher ends up starting the vir engine.
    set_launcher_names(target, job.vir_engine, job.base_name);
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
