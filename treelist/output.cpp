#include "treelist/output.h"

namespace {

// Big enough that a large listing costs few write calls.
constexpr std::size_t block_size = 1 << 20;

// Once a block is lost, the rest would not make a listing: later writes fail too.
int hand_over(listing_output& out) {
    if (!out.failed && std::fwrite(out.block.data(), 1, out.block.size(), out.file) != out.block.size()) {
        out.failed = true;
    }
    out.block.clear();
    return out.failed ? -1 : 0;
}

int end_of_write(listing_output& out) {
    if (out.block.size() >= block_size) return hand_over(out);
    return out.failed ? -1 : 0;
}

}  // namespace

int write_line(listing_output& out, std::string_view text) {
    out.block += text;
    out.block += '\n';
    return end_of_write(out);
}

int write_header(listing_output& out, std::string_view path) {
    out.block += '\n';
    out.block += path;
    out.block += ":\n";
    return end_of_write(out);
}

int finish_output(listing_output& out) {
    if (hand_over(out) != 0) return -1;
    return std::fflush(out.file) == 0 ? 0 : -1;
}
