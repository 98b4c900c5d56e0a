/*
 * Lays out a small TeX tree, runs fontsmith in it and reads back what happened. The constructor
 * fixes the paths the other methods share, so smith() passes on the same record path that
 * recorded() reads afterwards. made_bytes() needs no tree and computes contents to compare with.
 */
#include "tests/fontsmith/smith_support.h"

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <sstream>

namespace fs = std::filesystem;

namespace smith_test {

installation::installation(const std::string& cnf_lines, bool with_texmf) {
    bin = tree.path("bin");
    texmf = tree.path("texmf");
    cnf = tree.path("cnf");
    start = tree.path("start");
    record = tree.path("record");
    tree.make_dir("bin");
    tree.make_dir("start");
    for (const char* name : {"mf", "gftopk"}) fs::create_symlink(FAKE_FONT_PROGRAM, bin + "/" + name);
    tree.write("cnf/texmf.cnf", (with_texmf ? "TEXMF = " + texmf + "\n" : std::string()) + cnf_lines);
}

test_support::run_result installation::smith(const names& args, const std::map<std::string, std::string>& env,
                                             const std::string& argv0) const {
    test_support::run_request request;
    request.program = FONTSMITH;
    request.argv0 = argv0;
    request.args = args;
    request.clear_env = true;
    request.set_env = {{"PATH", bin}, {"TEXMFCNF", cnf}, {"FAKE_RECORD", record}};
    // Applied after the defaults, so an entry in `env` can replace even PATH or TEXMFCNF.
    for (const auto& [name, value] : env) request.set_env[name] = value;
    request.cwd = start;
    return test_support::run(request);
}

names installation::listing(const std::string& relative) const {
    fs::path top = relative.empty() ? fs::path(tree.root) : fs::path(tree.path(relative));
    names entries;
    if (!fs::exists(top)) return entries;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        entries.push_back(fs::relative(entry.path(), top).string());
    }
    // Directory iteration has no set order; sorting lets tests compare whole lists.
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::string installation::recorded() const {
    // No record file reads as nothing recorded.
    return test_support::file_exists(record) ? test_support::read_file(record) : "";
}

names installation::recorded_by(const std::string& program) const {
    names lines;
    std::istringstream in(recorded());
    for (std::string line; std::getline(in, line);) {
        // Matches at position 0 only; the space keeps "mf" from matching a line that starts "mfx
        // ".
        if (line.rfind(program + " ", 0) == 0) lines.push_back(line.substr(program.size() + 1));
    }
    return lines;
}

std::string made_bytes(const std::string& name, const std::string& font, std::size_t size) {
    std::string unit = name + " of " + font + "\n";
    std::string bytes;
    while (bytes.size() < size) bytes += unit;
    // Cuts the last repeat short: a 7-byte unit and size 10 give 14 bytes, trimmed to 10.
    bytes.resize(size);
    return bytes;
}

}  // namespace smith_test
