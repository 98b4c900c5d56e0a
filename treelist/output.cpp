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

problem write_header(listing_output& out, std::string_view path) {
    out.block += '\n';
    out.block += path;
    out.block += ":\n";
    return end_of_write(out);
}

problem finish_output(listing_output& out) { return hand_over(out); }
