/*
 * Handles path names, error messages and key answers for the programs on top of the platform
 * layer. The path routines either return positions and copies or edit the caller's string in
 * place. An error report runs from report_error through error_line to shown_name, which passes the
 * name through escaped_bytes only for a terminal. There the UTF-8 check decides whether a byte of
 * 0x80 or above is copied with its sequence or escaped alone.
 */
#include "common/helpers.h"

#include <cstdio>

#include "platform/platform.h"

std::string dup_or_die(std::string_view text) { return std::string(text); }

name_parts split_name(std::string_view path) {
    std::size_t base = platform::base_name_at(path);
    std::size_t dot = path.find_last_of('.');
    // The last '.' may stand in a directory's name: in "a.b/c" it is at 1, before the base at 4,
    // so the extension position becomes the length, 5.
    bool has_extension = dot != std::string_view::npos && dot >= base;
    return {base, has_extension ? dot : path.size()};
}

std::string folded_name(std::string_view name) {
    std::string folded(name);
    if (platform::long_file_names()) return folded;
    for (char& c : folded) c = platform::lower_case(c);
    return folded;
}

std::string& append_typed(std::string& path, std::string_view name) {
    if (!path.empty()) {
        char last = path.back();
        if (last != '\\' && last != '/' && last != ':') path += '/';
    }
    return path += name;
}

std::string& append_found(std::string& path, std::string_view name) {
    if (!path.empty() && path.back() != '/') path += '/';
    return path += name;
}

std::string absolute_from(const std::string& start, std::string_view path) {
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return std::string(path);
    std::string absolute = start;
    return append_found(absolute, path);
}

platform::backslash backslash_reading(std::string_view typed) {
    platform::file_status status;
    // Without a '\\' both readings are the same, so the file system is not asked.
    bool exists = typed.find('\\') != std::string_view::npos &&
                  platform::status(typed, status, platform::backslash::in_name).ok();
    return exists ? platform::backslash::in_name : platform::backslash::separates;
}

bool drop_trailing_separators(std::string& name, std::string_view separators) {
    bool dropped = false;
    // The size test keeps the first character whatever it is: "dir//" becomes "dir", and "//"
    // becomes "/".
    for (; name.size() > 1 && separators.find(name.back()) != std::string_view::npos; dropped = true) name.pop_back();
    return dropped;
}

namespace {

// The length of the valid UTF-8 sequence that starts at `text[at]`, a byte of
// 0x80 or above; 0 when there is none (overlong forms, surrogates and values
// beyond U+10FFFF are not valid).
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    std::size_t length = 0;
    // Four lead bytes narrow the range of the second byte, which is what shuts out overlong forms,
    // surrogates and values that are too large. ED A0 80 would be U+D800, and fails because A0 is
    // above 9F.
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_low = 0xA0;
        if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F;
    } else {
        return 0;
    }
    // Must come before the reads below, which would otherwise run past the end of a text cut off
    // inside a sequence.
    if (text.size() - at < length) return 0;
    if (byte(at + 1) < second_low || byte(at + 1) > second_high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

void append_escape(std::string& out, unsigned char byte) {
    constexpr char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

}  // namespace

std::string escaped_bytes(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        unsigned char byte = static_cast<unsigned char>(text[at]);
        // Length 0 means one byte to escape, after which reading resumes at the very next byte. E2
        // 82 followed by "A" therefore gives "\xe2\x82A", and the "A" is not lost with the broken
        // sequence.
        std::size_t length = byte < 0x80 ? (byte < 0x20 || byte == 0x7F ? 0 : 1) : utf8_sequence_length(text, at);
        if (length == 0) {
            append_escape(shown, byte);
            ++at;
        } else {
            shown.append(text, at, length);
            at += length;
        }
    }
    return shown;
}

std::string shown_name(std::string_view name) {
    // Asked once, at the first call; redirecting standard error later does not change the answer.
    static const bool to_terminal = platform::is_terminal(platform::standard_stream::error);
    return to_terminal ? escaped_bytes(name) : std::string(name);
}

std::string error_line(std::string_view name, platform::error failure) {
    return shown_name(name) + ": " + failure.text() + "\n";
}

void report_error(std::string_view name, platform::error failure) {
    std::string message = error_line(name, failure);
    std::fwrite(message.data(), 1, message.size(), stderr);
}

void select_drive(int drive) { platform::select_drive(drive); }

void select_drive_of(std::string_view path) {
    if (path.size() < 2 || path[1] != ':') return;
    char letter = platform::lower_case(path[0]);
    if (letter >= 'a' && letter <= 'z') select_drive(letter - 'a');
}

bool ask_yes_no(other_key on_other_key) {
    for (;;) {
        int key = platform::read_key();
        if (key < 0) return false;
        if (key == 'y' || key == 'Y' || key == 'n' || key == 'N') {
            std::fputc(key, stdout);
            // No line end follows the echo, so without the flush it could stay in the buffer.
            std::fflush(stdout);
            return key == 'y' || key == 'Y';
        }
        if (on_other_key == other_key::ring_bell) std::fputc('\a', stderr);
    }
}

std::optional<std::vector<std::string>> keep_as_typed(std::string_view) { return std::nullopt; }
