/*
 * Turns the command line into a font_job, or into the message that ends the run. The started name
 * picks the TFM or the PK form, and kpathsea's option form is first rewritten as the positional
 * one, so a single path reads the numbers and the mode. The font name and the mode are then
 * checked, since both go into the METAFONT command and into paths. kpathsea must be given the
 * program's name before its font makers or a mode variable are looked up. The help text makes the
 * same choice of form.
 */
#include "fontsmith/job.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include "common/helpers.h"
#include "common/options.h"
#include "common/program_info.h"
#include "common/path_search.h"

std::string invocation_name(std::string_view argv0) {
    // The directory goes first, then the suffix: "/usr/bin/fontsmith.exe" gives "fontsmith".
    return without_suffix(dup_or_die(argv0.substr(platform::base_name_at(argv0))));
}

std::string without_suffix(std::string_view text) {
    std::size_t dot = text.find_last_of('.');
    // A separator after the last dot means that the dot belongs to a directory: "fonts.d/cmr10"
    // stays whole, while "cmr10.5.mf" becomes "cmr10.5".
    if (dot == std::string_view::npos || text.find_first_of("/\\", dot) != std::string_view::npos) {
        return std::string(text);
    }
    return std::string(text.substr(0, dot));
}

std::int32_t decimal_value(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    // Only one sign is taken, so "+-5" stops at the '-' and gives 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // One above the largest result, because its negative is exactly the smallest one; a positive
    // value that reaches it is brought down by one at the end.
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping after each digit keeps the 64-bit value from overflowing however long the text
        // is: the tenth digit of "99999999999" brings it to the limit, and the eleventh brings it
        // back there.
        if (value > limit) value = limit;
    }
    if (negative) return static_cast<std::int32_t>(-value);
    return value >= limit ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(value);
}

bool is_safe_font_name(std::string_view font) {
    if (!font.empty() && font[0] == '/') return false;
    // Read as unsigned, since bytes from 0x80 up would be negative in a signed char and be refused
    // as control characters.
    for (unsigned char c : font) {
        if (c < 0x20 || c == 0x7f || c == ' ' || c == ';' || c == '%' || c == '\\' || c == '"') return false;
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t end = font.find('/', start);
        // Whole components are compared, so "a/../b" is refused and "a..b" passes. For the last
        // component `end` is npos, and substr cuts the oversized count to what is left.
        if (font.substr(start, end - start) == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

bool is_safe_mode(std::string_view mode) {
    // An empty mode passes: pk_directory then adds no directory for it.
    if (mode == "." || mode == "..") return false;
    for (unsigned char c : mode) {
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
    }
    return true;
}

std::optional<std::vector<std::string>> from_option_form(const std::vector<std::string>& args) {
    static constexpr std::array<std::string_view, 4> options = {"--mfmode", "--bdpi", "--mag", "--dpi"};
    std::array<std::optional<std::string>, options.size()> values;
    auto take = [&](std::string_view option, std::string_view value) -> problem {
        // The option's place in `options` is also its slot in `values`, so the two must keep the
        // same order; `option` has to be one of the four, or the index would lie past the end.
        std::optional<std::string>& slot =
            values[static_cast<std::size_t>(std::find(options.begin(), options.end(), option) - options.begin())];
        // This text only makes the reading fail; the caller prints the usage line instead.
        if (slot) return "repeated\n";
        slot = std::string(value);
        return std::nullopt;
    };
    // Any option this form does not know, or one given twice, is a usage error.
    result<std::size_t> first = read_option_words(args, {.long_with_value = options}, take);
    if (!first.ok()) return std::nullopt;
    const std::size_t at = first.value();
    if (at + 1 != args.size()) return std::nullopt;  // no FONT, or more than one
    for (const std::optional<std::string>& value : values) {
        if (!value) return std::nullopt;
    }
    const std::string& mode = *values[0];
    // "--mfmode ljfour --bdpi 600 --mag 1.2 --dpi 720 cmr10" becomes "cmr10 720 600 1.2 ljfour".
    // With "/" as the mode the fifth argument is missing, which makes job_from_arguments guess
    // one.
    std::vector<std::string> positional = {args[0], args[at], *values[3], *values[1], *values[2]};
    if (mode != "/") positional.push_back(mode);
    return positional;
}

std::optional<std::string> guess_mode(std::int32_t base_dpi) {
    // The cast makes a negative resolution print as unsigned, -1 as 4294967295; the message for a
    // failed guess uses the same cast, so it shows the number looked up.
    return variable_value("FONTSMITH_MODE_" + std::to_string(static_cast<std::uint32_t>(base_dpi)));
}

bool is_tfm_form(std::string_view prog_name, std::string_view tfm_maker) {
    return prog_name == tfm_form_name || prog_name == tfm_maker;
}

std::string usage_line(std::string_view prog_name, bool tfm_form) {
    std::string name(prog_name);
    if (tfm_form) return "Usage: " + name + " <FONT>\n";
    return "Usage: " + name + " <FONT> <DPI> <MODE-DPI> <MAG> [<MODE>]\n";
}

std::string help_text(const std::string& argv0) {
    std::string prog_name = invocation_name(argv0);
    set_search_program(argv0, prog_name, filename_database::unused);
    if (is_tfm_form(prog_name, kpathsea_font_makers().tfm)) {
        return help_with_options(usage_line(prog_name, true), "Options:", {});
    }
    // The seven blanks are as wide as "Usage: ", which lines the second form up under the first.
    return help_with_options(
        usage_line(prog_name, false) + "       " + prog_name +
            " --mfmode <MODE> --bdpi <MODE-DPI> --mag <MAG> --dpi <DPI> <FONT>\n",
        "Options:",
        {{"--mfmode <MODE>", "The METAFONT mode, or / for none: then the value of\n"
                             "FONTSMITH_MODE_<MODE-DPI>."},
         {"--bdpi <MODE-DPI>", "The mode's resolution."},
         {"--mag <MAG>", "The magnification, handed to METAFONT as it is."},
         {"--dpi <DPI>", "The resolution of the font to make."}},
        "The first four make the second form: each once, in any order, before FONT.\n");
}

result<font_job> job_from_arguments(const std::vector<std::string>& given) {
    font_job job;
    std::string prog_name = invocation_name(given[0]);
    // Only texmf.cnf values are read: the databases would cost more than
    // the run in a large tree.
    set_search_program(given[0], prog_name, filename_database::unused);
    const std::string tfm_maker = kpathsea_font_makers().tfm;
    bool tfm_form = is_tfm_form(prog_name, tfm_maker);
    std::string pk_usage = usage_line(shown_name(prog_name), false);
    std::vector<std::string> args = given;
    if (!tfm_form && args.size() > 1 && args[1].starts_with("--")) {
        std::optional<std::vector<std::string>> positional = from_option_form(args);
        if (!positional) return problem(pk_usage);
        args = std::move(*positional);
    }
    // The started name is not counted, so `given` must hold at least that.
    std::size_t count = args.size() - 1;
    if (tfm_form) {
        job.tfm_only = true;
        // Started as MakeTeXTFM the run prints no path, unless kpathsea's own TFM name is the
        // same.
        job.print_tfm = prog_name == tfm_maker;
        if (count != 1 || args[1].starts_with('-')) return problem(usage_line(shown_name(prog_name), true));
        // This form takes FONT alone, so fixed values stand in for the other arguments; the mode
        // and the magnification still go into the METAFONT command.
        job.dpi = 300;
        job.base_dpi = 300;
        job.mag = "1.0";
        job.mode = "nullmode";
    } else {
        if ((count != 4 && count != 5) || args[1].starts_with('-')) return problem(pk_usage);
        job.dpi = decimal_value(args[2]);
        job.base_dpi = decimal_value(args[3]);
        job.mag = args[4];
        if (count == 5) {
            job.mode = args[5];
        } else {
            // The guess goes by MODE-DPI, not DPI: "cmr10 720 600 1.2" looks up
            // FONTSMITH_MODE_600.
            std::optional<std::string> mode = guess_mode(job.base_dpi);
            if (!mode) {
                return problem("Could not guess the METAFONT mode for DPI " +
                               std::to_string(static_cast<std::uint32_t>(job.base_dpi)) + ".\n");
            }
            job.mode = *mode;
        }
    }
    const std::string& font = args[1];
    // FONT comes from documents: it must not reach outside the tree nor
    // change the METAFONT command or the names of the files made.
    if (!is_safe_font_name(font)) return problem("Unsafe font name refused: " + escaped_bytes(font) + "\n");
    // METAFONT writes its files under FONT's base name where it runs, and
    // the tree's directories are made for base names alone.
    if (font.find('/') != std::string::npos) {
        return problem("Font names with a directory part are not made: " + escaped_bytes(font) + "\n");
    }
    // The mode names the PK font's directory in the tree.
    if (!is_safe_mode(job.mode)) return problem("Unsafe mode refused: " + escaped_bytes(job.mode) + "\n");
    // The names of the TFM and log files are built on this, so "cmr10.mf" leads to "cmr10.tfm".
    job.font_name = without_suffix(font);
    // Set only after every check has passed, so a refused command line leaves the environment's
    // value alone.
    set_search_variable("MAKETEX_MODE", job.mode);
    return job;
}
