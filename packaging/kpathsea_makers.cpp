// Prints the names of the programs that the installed kpathsea starts to make
// a missing PK font and a missing TFM file, as its own format records hold
// them, so that fontsmith can be installed under those names:
//   pk_maker NAME
//   tfm_maker NAME
// Run with a texmf.cnf of the build's own (TEXMFCNF): the names are the
// library's defaults, whatever a machine's configuration says.
#include <kpathsea/kpathsea.h>

#include <cstdio>

namespace {

int print_maker(const char* label, kpse_file_format_type format) {
    kpse_init_format(format);
    const char* program = kpse_format_info[format].program;
    if (program == nullptr || *program == '\0') {
        std::fprintf(stderr, "kpathsea names no program for %s\n", label);
        return 1;
    }
    std::printf("%s %s\n", label, program);
    return 0;
}

}  // namespace

int main(int, char** argv) {
    kpse_set_program_name(argv[0], "kpathsea_makers");
    int failed = print_maker("pk_maker", kpse_pk_format);
    failed |= print_maker("tfm_maker", kpse_tfm_format);
    return failed != 0 || std::fflush(stdout) != 0 ? 1 : 0;
}
