// runstub LAUNCHER [ARGUMENT...]: runs a launcher as its stub would, for a
// user at a shell or as the interpreter binfmt_misc hands launchers to.
// LAUNCHER is a path, or a name looked up along PATH as the shell does. The
// image it names takes this process over, so its exit status is ours.
#include <cstdio>
#include <string>

#include "common/helpers.h"
#include "common/program_info.h"
#include "platform/platform.h"

namespace {

// Exit statuses as the shell gives them.
constexpr int not_found = 127;
constexpr int not_run = 126;

void say(const std::string& message) { std::fputs(message.c_str(), stderr); }

constexpr std::string_view usage = "Usage: runstub LAUNCHER [ARGUMENT...]\n";

int run_launcher(std::vector<std::string>& args) {
    if (info_request asked = info_requested(args); asked != info_request::none) {
        return print_info(asked == info_request::help
                              ? help_with_options(usage, "Options:", {},
                                                  "Every argument after LAUNCHER is the engine's.\n")
                              : version_text("runstub"));
    }
    if (args.size() < 2) {
        say(std::string(usage));
        return 2;
    }
    const std::string& launcher = args[1];
    std::string path = platform::find_command(launcher, platform::command_lookup::shell_path);
    platform::file_identity found;
    platform::error reached = path.empty() ? platform::no_such_file() : platform::identity(path, found);
    if (reached == platform::no_such_file()) {
        say("runstub: " + shown_name(launcher) + ": not found\n");
        return not_found;
    }
    // A path that leads nowhere for another reason (a loop of links, a file
    // named as a directory), or a launcher that may not be read, says why,
    // as the shell does.
    platform::file_handle file;
    if (reached.ok()) file = platform::open_file(path, platform::open_mode::read_regular);
    if (reached.failed() || file.failure.is_access_denied()) {
        say("runstub: " + error_line(launcher, reached.failed() ? reached : file.failure));
        return not_run;
    }
    // Only launchers: a file that binfmt_misc took for one but is not would
    // otherwise come straight back here.
    if (!platform::is_launcher(file)) {
        say("runstub: " + shown_name(launcher) + ": not a launcher\n");
        return not_run;
    }
    platform::start_failure failed =
        platform::exec_program(path, std::vector<std::string>(args.begin() + 1, args.end()));
    if (failed.launcher_loop) {
        say("runstub: " + shown_name(launcher) + ": launchers form a loop\n");
    } else {
        // The image the launcher names, when that is what could not be started.
        say("runstub: " + error_line(failed.file.empty() ? launcher : failed.file, failed.failure));
    }
    return not_run;
}

}  // namespace

int main(int argc, char** argv) {
    platform::startup_settings settings;
    settings.flags = platform::no_response_files;
    settings.wildcard_hook = keep_as_typed;
    return platform::run_program(argc, argv, settings, run_launcher);
}
