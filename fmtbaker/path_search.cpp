/*
 * Translates an engine family into kpathsea's search formats, for looking up the pool file and for
 * listing the variables whose paths the engine reads.
 */
#include "fmtbaker/path_search.h"

std::optional<std::string> find_pool_file(const std::string& name, pool_format format) {
    return find_file(name, format == pool_format::mf_pool ? search_format::mf_pool : search_format::tex_pool);
}

std::vector<engine_search_path> engine_search_paths(pool_format format) {
    // TEXMFCNF first: the engine takes from those files every setting that
    // the environment does not give.
    if (format == pool_format::mf_pool) {
        // There is no TFMFONTS row as in the TeX list, because METAFONT makes font metrics and
        // does not load them.
        return {{"TEXMFCNF", search_format::configuration},
                {"MFINPUTS", search_format::mf_input},
                {"MFBASES", search_format::mf_base},
                {"MFPOOL", search_format::mf_pool}};
    }
    return {{"TEXMFCNF", search_format::configuration},
            {"TEXINPUTS", search_format::tex_input},
            {"TFMFONTS", search_format::tfm},
            {"TEXFORMATS", search_format::tex_format},
            {"TEXPOOL", search_format::tex_pool}};
}
