// The command line and the font job: the two forms chosen by the started
// name, the numeric arguments, the METAFONT mode, and the checks on FONT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/helpers.h"

// What one run makes. The command line fills the first six fields, the
// names module the GF and PK names, the run `log_name`.
struct font_job {
    bool tfm_only = false;  // the TFM form
    bool print_tfm = false;  // the TFM form prints the tree's TFM file's path
    std::int32_t dpi = 0;
    std::int32_t base_dpi = 0;  // selects and names the mode guess
    std::string mag;            // handed to METAFONT verbatim
    std::string mode;
    std::string font_name;  // FONT without its last suffix
    std::string gf_name;
    std::string pk_name;
    std::string log_name;
};

// The started name under which the program makes only the TFM file.
inline constexpr std::string_view tfm_form_name = "MakeTeXTFM";

// kpathsea's PK command line, "--mfmode M --bdpi B --mag G --dpi D FONT" with
// the options in any order, each once with its value, as the positional
// form's arguments: args[0], FONT, DPI = D, MODE-DPI = B, MAG = G, and MODE =
// M unless M is "/" (no mode). nullopt when an option is missing, repeated or
// unknown, an option lacks its value, or an argument is left over.
std::optional<std::vector<std::string>> from_option_form(const std::vector<std::string>& args);

// The base name of `argv0` without its suffix.
std::string invocation_name(std::string_view argv0);

// The decimal value of `text`: leading white space skipped, an optional sign,
// the digits up to the first other character; 0 without digits; clamped to
// the ends of the signed 32-bit range.
std::int32_t decimal_value(std::string_view text);

// `text` without its last "." and what follows, unless a '/' or '\\'
// follows that dot.
std::string without_suffix(std::string_view text);

// Whether FONT could be used as it is in the METAFONT command and in file
// names: no absolute path, no ".." component, none of ; % \ " and no white
// space or control characters.
bool is_safe_font_name(std::string_view font);

// Whether the mode can name a directory: no '/', '\\' or control
// characters, not "." nor "..".
bool is_safe_mode(std::string_view mode);

// The mode named by FONTSMITH_MODE_<base_dpi> (from the environment, also
// when empty, else texmf.cnf), expanded; nullopt when it is defined nowhere.
std::optional<std::string> guess_mode(std::int32_t base_dpi);

// Whether the program started as `prog_name` takes the TFM form, given the
// name kpathsea starts for a missing TFM file.
bool is_tfm_form(std::string_view prog_name, std::string_view tfm_maker);

// The usage line of the form chosen, as a wrong command line prints it.
std::string usage_line(std::string_view prog_name, bool tfm_form);

// What --help prints for the program started as `argv0`: the usage line, and
// in the PK form kpathsea's option form too.
std::string help_text(const std::string& argv0);

// Reads the command line (args[0] is the started name) into a job and
// exports MAKETEX_MODE. Under kpathsea's TFM name it is the TFM form that
// prints the TFM file's path; the PK form takes kpathsea's option form too,
// when the first argument begins with "--". A FONT beginning with '-' is a
// usage error. The message of a usage error, of a mode that cannot
// be guessed or of a refused FONT, for the entry point to print before it
// ends with status 1.
result<font_job> job_from_arguments(const std::vector<std::string>& args);
