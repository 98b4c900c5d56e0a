#include "treelist/output.h"

namespace {

constexpr std::size_t buffer_size = 1 << 20;

// A write fails also when an earlier one did: the stream may have dropped
// that data, and what follows would not make a listing any more.
bool write_text(std::FILE* out, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), out) == text.size() && !std::ferror(out);
}

bool write_char(std::FILE* out, char c) { return std::putc(c, out) != EOF; }

}  // namespace

void use_large_buffer(std::FILE* out) { std::setvbuf(out, nullptr, _IOFBF, buffer_size); }

int write_line(std::FILE* out, std::string_view text) {
    return write_text(out, text) && write_char(out, '\n') ? 0 : -1;
}

int write_header(std::FILE* out, std::string_view path) {
    return write_char(out, '\n') && write_text(out, path) && write_text(out, ":\n") ? 0 : -1;
}

int finish_output(std::FILE* out) { return std::fflush(out) == 0 ? 0 : -1; }
