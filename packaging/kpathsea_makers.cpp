// Prints the names of the programs that the installed kpathsea starts to make
// a missing PK font and a missing TFM file, as its own format records hold
// them, so that fontsmith can be installed under those names:
//   pk_maker NAME
//   tfm_maker NAME
// Run with a texmf.cnf of the build's own (TEXMFCNF): the names are the
// library's defaults, whatever a machine's configuration says.
#include <cstdio>

#include "common/path_search.h"

int main(int, char** argv) {
    set_search_program(argv[0], "kpathsea_makers", filename_database::unused);
    font_makers makers = kpathsea_font_makers();
    int failed = 0;
    for (const auto& [label, name] : {std::pair{"pk_maker", makers.pk}, std::pair{"tfm_maker", makers.tfm}}) {
        if (name.empty()) {
            std::fprintf(stderr, "kpathsea names no program for %s\n", label);
            failed = 1;
        } else {
            std::printf("%s %s\n", label, name.c_str());
        }
    }
    return failed != 0 || std::fflush(stdout) != 0 ? 1 : 0;
}
