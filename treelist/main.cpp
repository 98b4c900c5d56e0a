// treelist: writes the listing of directory trees that kpathsea reads as its
// filename database, ls-R. Run it at the root of a TeX tree: treelist > ls-R
#include <span>

#include "common/env_files.h"
#include "common/helpers.h"
#include "common/program_info.h"
#include "platform/platform.h"
#include "treelist/listing.h"
#include "treelist/output.h"

namespace {

int list_trees(std::vector<std::string>& args) {
    if (info_request asked = info_requested(args); asked != info_request::none) {
        return print_info(asked == info_request::help
                              ? help_with_options("Usage: treelist [directories-or-patterns]\n", "Options:", {},
                                                  "Every other argument is a directory or a pattern.\n")
                              : version_text("treelist"));
    }
    listing_output out;
    std::span<const std::string> arguments(args.begin() + 1, args.end());
    problem listed = arguments.empty() ? list_current_directory(out) : list_arguments(arguments, out);
    problem written = finish_output(out);
    return listed || written ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    platform::startup_settings settings;
    settings.flags = platform::no_response_files;
    settings.wildcard_hook = keep_as_typed;
    settings.env_loader = apply_djgpp_file;
    return platform::run_program(argc, argv, settings, list_trees);
}
