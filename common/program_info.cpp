#include "common/program_info.h"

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

std::string version_text(std::string_view program_name) {
    return std::string(program_name) + " (" + std::string(package_name) + ") " + std::string(package_version) + "\n";
}

int print_info(std::string_view text) {
    platform::error failed = platform::write_standard_output(text);
    if (failed.failed()) report_error("standard output", failed);
    return failed.ok() ? 0 : 1;
}
