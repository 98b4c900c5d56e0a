// fmtbaker: builds a TeX format or a METAFONT base and leaves a launcher
// named after it beside the engine, so that typing the format's name runs
// the engine with that format. The engine comes from the invocation name,
// "bake" + engine ("bakemf" for METAFONT); started as fmtbaker it is baketex.
#include <cstdio>

#include "common/env_files.h"
#include "common/helpers.h"
#include "common/program_info.h"
#include "fmtbaker/build_run.h"
#include "fmtbaker/command_line.h"
#include "fmtbaker/engines.h"
#include "fmtbaker/job.h"
#include "fmtbaker/launcher.h"
#include "platform/platform.h"

namespace {

// A build as the command line asks for it: the job, the engine's name
// ("tex", "mf") and the launcher to leave.
struct prepared_build {
    build_job job;
    std::string engine;
    std::string target;
};

// Reads and checks the command line, in the order of the checks' messages;
// the message of the first that fails.
result<prepared_build> prepare(const std::vector<std::string>& args) {
    prepared_build prepared;
    build_job& job = prepared.job;
    choose_engine(job, args[0]);
    result<std::size_t> first = read_options(args, job);
    if (!first.ok()) return first.failure();
    if (problem failed = check_argument_count(job, args.size() - first.value())) return failed;
    std::fputs(apply_stack_floor(job).c_str(), stderr);
    job.path_list = split_list(platform::get_env("PATH"), empty_elements::drop);
    take_arguments(job, args, first.value());
    job.start_directory = platform::current_directory();
    if (problem failed = check_base_name(job.base_name)) return failed;
    result<std::string> engine = engine_name(job.program_path);
    if (!engine.ok()) return engine.failure();
    prepared.engine = engine.value();
    if (problem failed = locate_engines(job, prepared.engine)) return failed;
    prepared.target = job.executables_only ? job.base_name + std::string(platform::exe_suffix) : job.launcher_path;
    if (problem failed = check_target(job, prepared.target)) return failed;
    if (!job.executables_only) {
        if (problem failed = check_build_names(job)) return failed;
    }
    return prepared;
}

// Builds the format through a launcher of the run's own, so the format's
// command never starts the ini engine, whatever happens to this run. Whether
// the format was filed (the build's messages reported), and whether Ctrl-C
// ended it; a problem when no build could start.
result<bool> build(build_job& job, const std::string& engine, bool& interrupted) {
    if (problem failed = locate_pool(job, engine)) return failed;
    launcher_fields ini_fields{job.stack_size, job.ini_engine, job.base_name};
    result<std::string> build_launcher = write_temporary_launcher(job.launcher_path + ".tmp", ini_fields);
    if (!build_launcher.ok()) return build_launcher.failure();
    job.build_launcher = build_launcher.value();
    rewrite_search_paths(*job.engine, job.start_directory);
    build_outcome built = run_format_build(job);
    (void)platform::remove_file(job.build_launcher);
    std::fputs(built.messages.c_str(), stderr);
    interrupted = built.interrupted;
    return built.filed;
}

int bake_format(std::vector<std::string>& args) {
    if (info_request asked = info_requested(args); asked != info_request::none) {
        build_job job;
        choose_engine(job, args[0]);
        return print_info(asked == info_request::help ? help_text(job.program_name, *job.engine)
                                                      : version_text(job.program_name));
    }
    result<prepared_build> prepared = prepare(args);
    if (!prepared.ok()) {
        prepared.failure().print();
        return 1;
    }
    auto& [job, engine, target] = prepared.value();
    // Ctrl-C, which reaches the engine too, is the engine's to act on: the
    // build ends by it when the engine then fails.
    platform::watch_interrupts();
    platform::hold_termination();
    // A cut-off output or a full disk fails a write, and the run cleans up.
    platform::report_failed_writes();
    bool interrupted = false;
    result<bool> filed = job.executables_only ? result<bool>(true) : build(job, engine, interrupted);
    // A run ended by a signal leaves the launcher as it was.
    platform::end_if_terminated();
    if (interrupted) platform::end_as_interrupted();
    // Whatever the run did, the format's command starts the vir engine.
    problem failed = filed.failure();
    if (!failed) failed = write_launcher(target, {job.stack_size, job.vir_engine, job.base_name});
    if (failed) {
        failed.print();
        return 1;
    }
    return filed.value() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    platform::startup_settings settings;
    settings.flags = platform::no_response_files;
    settings.wildcard_hook = keep_as_typed;
    settings.env_loader = apply_env_files;
    settings.own_file_name = "fmtbaker";
    settings.builtin_name = "baketex";
    return platform::run_program(argc, argv, settings, bake_format);
}
