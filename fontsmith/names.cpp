/*
 * Derives the GF and PK names from the font name and resolution. Truncation touches the PK name
 * alone, and its mode is read through kpathsea's variables, so the search program must be set
 * before the first call that asks for it.
 */
#include "fontsmith/names.h"

#include "common/path_search.h"
#include "platform/platform.h"

truncation_mode truncation_for(std::string_view value, bool long_names) {
    if (value == "4+4") return truncation_4_4;
    if (value == "8") return truncation_8;
    return long_names ? truncation_none : truncation_8;
}

truncation_mode get_truncation_mode() {
    static const truncation_mode mode =
        truncation_for(expand_variables("$MAKETEX_TRUNCATE_FONTNAME"), platform::long_file_names());
    return mode;
}

bool truncation_active() { return get_truncation_mode() != truncation_none; }

std::string shorten_font_name(std::string_view name, truncation_mode mode) {
    std::string copy(name);
    if (mode == truncation_none) return copy;
    std::size_t dot = copy.find('.');
    std::size_t length = dot == std::string::npos ? copy.size() : dot;
    if (length > 8) {
        std::string rest = copy.substr(length);
        // "longfontname.pk" becomes "longname.pk" in 4+4 mode and "longfont.pk" otherwise. More
        // than 8 characters are present, so the two halves never overlap.
        std::string base = mode == truncation_4_4 ? copy.substr(0, 4) + copy.substr(length - 4, 4) : copy.substr(0, 8);
        copy = base + rest;
        dot = dot == std::string::npos ? std::string::npos : 8;
    }
    if (dot != std::string::npos) {
        std::string extension = copy.substr(dot + 1, 3);
        // "a.b.cd" yields "b.c" first and then "b", leaving "a.b".
        extension = extension.substr(0, extension.find('.'));
        copy = copy.substr(0, dot + 1) + extension;
    }
    return copy;
}

std::string shorten_font_name(std::string_view name) { return shorten_font_name(name, get_truncation_mode()); }

std::string dpi_text(std::int32_t dpi) { return std::to_string(static_cast<std::uint32_t>(dpi)); }

void name_files(font_job& job) {
    job.gf_name = job.font_name + "." + dpi_text(job.dpi) + "gf";
    // The shortened name carries no resolution, so all sizes of a font share it.
    job.pk_name = truncation_active() ? shorten_font_name(job.font_name + ".pk")
                                      : job.font_name + "." + dpi_text(job.dpi) + "pk";
}
