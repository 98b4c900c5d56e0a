#include "common/path_search.h"

#include <cstdlib>

#include "platform/platform.h"

// Last: its macros clash with the C++ library's headers.
#include <kpathsea/kpathsea.h>

namespace {

// A malloc'd text of kpathsea's, taken over and released.
std::string taken(char* text) {
    // Null becomes an empty string. Pass only text the caller owns, because it is freed here.
    std::string copy = text != nullptr ? text : "";
    std::free(text);
    return copy;
}

kpse_file_format_type kpathsea_format(search_format format) {
    switch (format) {
        case search_format::tex_pool: return kpse_texpool_format;
        case search_format::mf_pool: return kpse_mfpool_format;
        case search_format::tex_input: return kpse_tex_format;
        case search_format::mf_input: return kpse_mf_format;
        case search_format::tfm: return kpse_tfm_format;
        case search_format::tex_format: return kpse_fmt_format;
        case search_format::mf_base: return kpse_base_format;
        case search_format::configuration: return kpse_cnf_format;
    }
    return kpse_tex_format;
}

}  // namespace

void set_search_program(const std::string& argv0, const std::string& name, filename_database database) {
    std::string self = platform::own_executable();
    if (self.empty()) self = argv0;
    kpse_set_program_name(self.c_str(), name.c_str());
    if (database == filename_database::unused) {
        // kpathsea reads the databases along with texmf.cnf, from the path
        // of its database format; a path already set is kept, and an empty
        // one names no directory.
        static char no_directories[] = "";
        // The global format table keeps this pointer after the call returns, so the buffer has to
        // be static.
        kpse_format_info[kpse_db_format].path = no_directories;
    }
}

std::optional<std::string> configured_value(std::string_view variable) {
    // The temporary string supplies the terminating NUL that a string_view may lack. The result
    // stays kpathsea's and is not freed.
    const char* value = kpse_cnf_get(std::string(variable).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> variable_value(std::string_view variable) {
    // kpathsea's own lookup passes over an empty environment value to
    // texmf.cnf; here it counts.
    std::optional<std::string> value = platform::get_env(variable);
    // Only an unset variable falls back to the configuration; one set to nothing yields an empty
    // string.
    if (!value) value = configured_value(variable);
    if (!value) return std::nullopt;
    return expand_variables(*value);
}

std::string expand_variables(std::string_view text) {
    return taken(kpse_var_expand(std::string(text).c_str()));
}

std::vector<path_element> path_list_elements(std::string_view text) {
    std::string expanded = taken(kpse_brace_expand(std::string(text).c_str()));
    std::vector<path_element> elements;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = expanded.find_first_of(":;", start);
        path_element element{expanded.substr(start, end - start)};
        element.database_only = element.path.starts_with("!!");
        if (element.database_only) element.path.erase(0, 2);
        if (!element.path.empty()) elements.push_back(element);
        if (end == std::string::npos) return elements;
        start = end + 1;
    }
}

font_makers kpathsea_font_makers() {
    // Initialising a format fills its table entry, so both calls must precede the reads of program
    // below.
    kpse_init_format(kpse_pk_format);
    kpse_init_format(kpse_tfm_format);
    auto program = [](kpse_file_format_type format) {
        const char* name = kpse_format_info[format].program;
        return std::string(name != nullptr ? name : "");
    };
    return {program(kpse_pk_format), program(kpse_tfm_format)};
}

std::optional<std::string> find_file(const std::string& name, search_format format) {
    // With true, the file must exist, so kpathsea tries harder before giving up, searching the
    // disk too.
    char* found = kpse_find_file(name.c_str(), kpathsea_format(format), true);
    if (found == nullptr) return std::nullopt;
    return taken(found);
}

std::string search_path(search_format format) { return kpse_init_format(kpathsea_format(format)); }

void set_search_variable(const std::string& name, const std::string& value) {
    // kpathsea reads its variables from the environment at each lookup, so
    // the program's one setter serves; the names are the programs' own, so
    // only memory can run out.
    if (platform::put_env(name, value, platform::empty_value::is_kept).failed()) platform::memory_exhausted();
}
