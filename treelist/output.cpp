#include "treelist/output.h"

#include "common/helpers.h"

namespace {

// Big enough that a large listing costs few write calls.
constexpr std::size_t block_size = 1 << 20;

// Once a block is lost, the rest would not make a listing: later writes fail too.
problem written(const listing_output& out) {
    return out.failure.failed() ? problem::already_reported() : problem();
}

problem hand_over(listing_output& out) {
    if (out.failure.ok() && !out.block.empty()) {
        out.failure = platform::write_standard_output(out.block);
        if (out.failure.failed()) report_error("standard output", out.failure);
    }
    out.block.clear();
    return written(out);
}

problem end_of_write(listing_output& out) {
    if (out.block.size() >= block_size) return hand_over(out);
    return written(out);
}

}  // namespace

problem write_line(listing_output& out, std::string_view text) {
    out.block += text;
    out.block += '\n';
    return end_of_write(out);
}

problem write_lines(listing_output& out, std::string_view lines) {
    // Handed over at the line where write_line would have, so that the
    // writes, and what a failing one leaves written, stay the same.
    while (out.block.size() + lines.size() >= block_size) {
        std::size_t line_end = lines.find('\n', block_size - 1 - std::min(out.block.size(), block_size - 1));
        if (line_end == std::string_view::npos) break;
        out.block += lines.substr(0, line_end + 1);
        lines.remove_prefix(line_end + 1);
        if (problem failed = hand_over(out)) return failed;
    }
    out.block += lines;
    return written(out);
}

problem write_header(listing_output& out, std::string_view path) {
    out.block += '\n';
    out.block += path;
    out.block += ":\n";
    return end_of_write(out);
}

problem finish_output(listing_output& out) { return hand_over(out); }
