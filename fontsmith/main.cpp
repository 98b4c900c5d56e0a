// fontsmith: makes a missing font with METAFONT and the GF-to-PK converter
// and files it into the TeX tree (and its ls-R, when there is one). It runs
// as
//   fontsmith FONT DPI MODE-DPI MAG [MODE]
//   fontsmith --mfmode MODE --bdpi MODE-DPI --mag MAG --dpi DPI FONT
// and prints the filed PK font's path; started as MakeTeXTFM with FONT
// alone it makes and files only the TFM file. kpathsea starts it under the
// names its pk and tfm records hold (links made at install time): the
// second is the TFM form that prints the TFM file's path.
#include <cstdio>

#include "common/env_files.h"
#include "common/program_info.h"
#include "fontsmith/job.h"
#include "fontsmith/names.h"
#include "fontsmith/run.h"
#include "platform/platform.h"

namespace {

int make_font(std::vector<std::string>& args) {
    if (info_request asked = info_requested(args); asked != info_request::none) {
        return print_info(asked == info_request::help ? help_text(args[0]) : version_text(invocation_name(args[0])));
    }
    result<font_job> job = job_from_arguments(args);
    if (!job.ok()) {
        job.failure().print();
        return 1;
    }
    name_files(job.value());
    return make_and_file_font(job.value());
}

}  // namespace

int main(int argc, char** argv) {
    // Response files and wildcards in the arguments are expanded.
    platform::startup_settings settings;
    settings.env_loader = apply_env_files;
    return platform::run_program(argc, argv, settings, make_font);
}
