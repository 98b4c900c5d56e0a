// kpathsea behind plain strings, for the programs that search the TeX tree.
// A variable is present when the environment holds it (also with an empty
// value) or texmf.cnf defines it; its value is expanded by kpathsea ($NAME,
// ${NAME}, the environment first).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Gives kpathsea the program's name for configuration lookups (assignments
// qualified with `name` apply). kpathsea finds its configuration from the
// running file's directory, so that path is used rather than argv[0], which
// may be a bare name. Unless `with_database`, the filename databases (ls-R)
// are never read: a program that needs only texmf.cnf values then costs
// nothing more in a large tree.
enum class filename_database { read, unused };
void set_search_program(const std::string& argv0, const std::string& name,
                        filename_database database = filename_database::read);

// The value of `variable` in texmf.cnf alone, unexpanded.
std::optional<std::string> configured_value(std::string_view variable);

// The expanded value of `variable`, or nullopt when it is defined nowhere.
std::optional<std::string> variable_value(std::string_view variable);

// `text` with every $NAME and ${NAME} expanded.
std::string expand_variables(std::string_view text);

// The elements of a path list such as TEXMF's, as kpathsea reads them:
// variables, '~' and braces expanded, split at ':' and ';', each "!!" mark
// taken off into `database_only`, empty elements left out.
struct path_element {
    std::string path;
    bool database_only = false;  // marked "!!": kpathsea searches it through ls-R alone
};
std::vector<path_element> path_list_elements(std::string_view text);

// The programs kpathsea starts to make a missing PK font and TFM file, as
// its own format records name them.
struct font_makers {
    std::string pk;
    std::string tfm;
};
font_makers kpathsea_font_makers();

// The kinds of file kpathsea is asked to find.
enum class search_format { tex_pool, mf_pool, tex_input, mf_input, tfm, tex_format, mf_base, configuration };
// The full path of `name`, or nullopt when it cannot be found.
std::optional<std::string> find_file(const std::string& name, search_format format);
// The path kpathsea searches for `format`: from the environment, else
// texmf.cnf, the one empty element kpathsea fills filled with the default,
// variables and braces expanded.
std::string search_path(search_format format);

// Sets NAME=VALUE for this process and its children, an empty VALUE too; a
// failure ends the program with "Memory exhausted.".
void set_search_variable(const std::string& name, const std::string& value);
