#include "fmtbaker/path_search.h"

#include <cstdlib>

#include "platform/platform.h"

// Last: its macros clash with the C++ library's headers.
#include <kpathsea/kpathsea.h>

void set_search_program(const std::string& program_path, const std::string& name) {
    // kpathsea finds its configuration from the directory of the running
    // file; argv[0] may carry the built-in name instead.
    std::string self = platform::own_executable();
    if (self.empty()) self = program_path;
    kpse_set_program_name(self.c_str(), name.c_str());
}

std::optional<std::string> find_pool_file(const std::string& name, pool_format format) {
    kpse_file_format_type type = format == pool_format::mf_pool ? kpse_mfpool_format : kpse_texpool_format;
    char* found = kpse_find_file(name.c_str(), type, true);
    if (found == nullptr) return std::nullopt;
    std::string path = found;
    std::free(found);
    return path;
}

std::string input_search_path(pool_format format) {
    return kpse_init_format(format == pool_format::mf_pool ? kpse_mf_format : kpse_tex_format);
}

std::optional<std::string> configured_value(const std::string& variable) {
    const char* value = kpse_cnf_get(variable.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string expand_variables(const std::string& text) {
    char* expanded = kpse_var_expand(text.c_str());
    std::string result = expanded;
    std::free(expanded);
    return result;
}

void set_search_variable(const std::string& name, const std::string& value) {
    xputenv(name.c_str(), value.c_str());
}
