// wipetree: removes files and whole directory trees, asking before each file
// and before entering each directory unless told not to.
//   wipetree [-fi] [--] files-or-directories
#include <cstdio>

#include "common/env_files.h"
#include "common/helpers.h"
#include "common/program_info.h"
#include "platform/platform.h"
#include "wipetree/options.h"
#include "wipetree/wipe.h"

namespace {

constexpr std::string_view usage = "Usage: wipetree [-fi] files-or-directories\n";

int wipe_names(std::vector<std::string>& args) {
    if (info_request asked = info_requested(args); asked != info_request::none) {
        return print_info(asked == info_request::help
                              ? help_with_options(usage, "Options:",
                                                  {{"-f", "Force: remove everything named without asking."},
                                                   {"-i", "Ask before each file and before entering each directory\n"
                                                          "(the default); of -f and -i the last one counts."},
                                                   {"--", "End the options: the words after it are names."}},
                                                  "Letters may be grouped (-fi); the options end at the first name.\n")
                              : version_text("wipetree"));
    }
    // Options are settled before any name is touched, so a bad letter ends the run with status 1
    // and nothing removed.
    result<wipe_options> options = read_options(args);
    if (!options.ok()) {
        options.failure().print();
        return 1;
    }
    wipe_settings settings;
    settings.force = options.value().force;
    const std::size_t first = options.value().first_name;
    // True when no name follows the options: for "wipetree -f", first and args.size() are both 2.
    // That is an error even with force.
    if (first == args.size()) {
        std::fwrite(usage.data(), 1, usage.size(), stderr);
        return 1;
    }
    settings.all_entries = platform::long_file_names() ? "*" : "*.*";
    bool all_removed = true;
    // Null without force or with too few processors or descriptors; wipe_matches then does
    // everything on this thread. Otherwise one pool serves all names, and its deleter joins the
    // threads on return, after they finish closes still queued.
    removal_pool_ptr pool = start_removal_pool(settings);
    for (std::size_t at = first; at < args.size(); ++at) {
        // A failed name does not stop the later ones. Declined entries and names that match
        // nothing still give true, so neither changes the exit status.
        if (!wipe_matches(settings, args[at], pool.get())) all_removed = false;
    }
    return all_removed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    platform::startup_settings settings;
    settings.flags = platform::no_response_files;
    // Patterns have to arrive unexpanded, because wipe_matches searches the directory for them
    // itself.
    settings.wildcard_hook = keep_as_typed;
    settings.env_loader = apply_djgpp_file;
    return platform::run_program(argc, argv, settings, wipe_names);
}
