/*
 * Maps the engine's pool format onto the shared module's search formats; whatever is not mf_pool
 * counts as TeX's.
 */
#include "fmtbaker/path_search.h"

std::optional<std::string> find_pool_file(const std::string& name, pool_format format) {
    return find_file(name, format == pool_format::mf_pool ? search_format::mf_pool : search_format::tex_pool);
}

std::string input_search_path(pool_format format) {
    return search_path(format == pool_format::mf_pool ? search_format::mf_input : search_format::tex_input);
}
