/*
 * Builds the --help and --version texts in memory and writes them out. info_requested looks at the
 * first argument alone, help_with_options and version_text return finished text ending in a line
 * break or the notes, and print_info turns the outcome of writing it into an exit status.
 */
#include "common/program_info.h"

#include <algorithm>

#include "common/helpers.h"
#include "platform/platform.h"

namespace {

// The package the programs come in, from the build.
constexpr std::string_view package_name = PACKAGE_NAME;
constexpr std::string_view package_version = PACKAGE_VERSION;

}  // namespace

info_request info_requested(const std::vector<std::string>& args) {
    if (args.size() < 2) return info_request::none;
    if (args[1] == "--help") return info_request::help;
    if (args[1] == "--version") return info_request::version;
    return info_request::none;
}

std::string help_with_options(std::string_view usage, std::string_view heading,
                              const std::vector<option_help>& options, std::string_view notes) {
    std::vector<option_help> every = options;
    every.push_back({"--help", "Print this text (as the first argument only)."});
    every.push_back({"--version", "Print the name and version (as the first argument only)."});
    // Taken over the copy with --help and --version added, so no name is wider than the column.
    std::size_t width = 0;
    for (const option_help& option : every) width = std::max(width, option.name.size());
    std::string text = std::string(usage) + "\n" + std::string(heading) + "\n";
    for (const option_help& option : every) {
        std::string name(option.name);
        std::string_view rest = option.description;
        // The first pass runs even for an empty description, so that the option's name still gets
        // its line.
        for (bool first = true; first || !rest.empty(); first = false) {
            std::size_t end = std::min(rest.find('\n'), rest.size());
            text += "  " + (first ? name : std::string()) + std::string(width + 2 - (first ? name.size() : 0), ' ') +
                    std::string(rest.substr(0, end)) + "\n";
            // The last line has no '\n' to skip, so the step is held to what is left.
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
    }
    return text + std::string(notes);
}

std::string version_text(std::string_view program_name) {
    return std::string(program_name) + " (" + std::string(package_name) + ") " + std::string(package_version) + "\n";
}

int print_info(std::string_view text) {
    platform::error failed = platform::write_standard_output(text);
    if (failed.failed()) report_error("standard output", failed);
    return failed.ok() ? 0 : 1;
}
