/*
 * Sets up a throwaway installation in a temporary tree, runs fmtbaker in it and reads back what
 * the run left behind. The constructor fixes the paths, and the three bake functions turn them
 * into a run request with a cleared environment. The record's path goes to the engines as
 * FAKE_RECORD, and recorded() reads the same file afterwards. The free functions at the end pick
 * fields out of launcher files by fixed offsets.
 */
#include "tests/fmtbaker/bake_support.h"

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace bake_test {

// Lets a failed gtest comparison print both fields; it must stay in this namespace to be found by
// argument-dependent lookup.
std::ostream& operator<<(std::ostream& stream, const outcome& value) {
    return stream << "{err \"" << value.err << "\", status " << value.status << "}";
}

outcome error_and_status_of(const test_support::run_result& result) { return {result.err, result.status}; }

// The paths are set first because the links and texmf.cnf are built from them. The record is only
// named here, so listing() doesn't show it until something writes it.
installation::installation(const std::string& engine, const std::string& cnf_lines) {
    bin = tree.path("bin");
    pool = tree.path("pool");
    cnf = tree.path("cnf");
    work = tree.path("work");
    record = tree.path("record");
    tree.make_dir("bin");
    tree.make_dir("work");
    for (const char* name : {"initex", "virtex", "inimf", "virmf"}) fs::create_symlink(engine, bin + "/" + name);
    tree.write("pool/tex.pool", "pool\n");
    tree.write("pool/mf.pool", "pool\n");
    tree.write("cnf/texmf.cnf", "TEXPOOL = " + pool + "\nMFPOOL = " + pool + "\n" + cnf_lines);
}

test_support::run_result installation::bake(const names& args, const std::map<std::string, std::string>& env,
                                            const std::string& argv0, const std::string& cwd,
                                            const std::string& input) const {
    test_support::run_request request;
    request.program = FMTBAKER;
    request.argv0 = argv0;
    request.args = args;
    request.clear_env = true;
    request.set_env = {{"PATH", bin}, {"TEXMFCNF", cnf}, {"FAKE_RECORD", record}};
    // Comes after the defaults so that a test can replace them: a PATH in `env` takes the place of
    // bin/ instead of adding to it.
    for (const auto& [name, value] : env) request.set_env[name] = value;
    request.cwd = cwd.empty() ? work : cwd;
    request.input = input;
    return test_support::run(request);
}

test_support::run_result installation::bake_by_shell(const std::string& script, const names& args,
                                                    const std::map<std::string, std::string>& env) const {
    test_support::run_request request;
    request.program = "/bin/sh";
    // With -c, sh takes the argument after the script as $0 and the rest as "$@", so the program's
    // path must stand directly before `args`.
    request.args = {"-c", script, FMTBAKER};
    request.args.insert(request.args.end(), args.begin(), args.end());
    request.clear_env = true;
    request.set_env = {{"PATH", bin}, {"TEXMFCNF", cnf}, {"FAKE_RECORD", record}};
    for (const auto& [name, value] : env) request.set_env[name] = value;
    request.cwd = work;
    return test_support::run(request);
}

void installation::make_unprivileged() const {
    // The second check makes a repeated call harmless: a test may prepare ahead, change
    // permissions, and then have bake_unprivileged() call this again.
    if (geteuid() != 0 || fs::exists(tree.path("prog/fmtbaker"))) return;
    // The build tree may be closed to other users: copies, not links.
    fs::create_directories(tree.path("prog"));
    fs::copy_file(FMTBAKER, tree.path("prog/fmtbaker"));
    for (const char* engine : {"initex", "virtex", "inimf", "virmf"}) {
        std::string path = bin + "/" + engine;
        // Leaves alone engines that a test has put in place of the fake ones.
        if (!fs::is_symlink(path) || fs::read_symlink(path) != FAKE_ENGINE) continue;
        // copy_file refuses an existing target, so the link has to go first.
        fs::remove(path);
        fs::copy_file(FAKE_ENGINE, path);
    }
    // Created ahead because the root directory stays closed to the other user's writes; this also
    // empties an earlier record.
    test_support::write_file(record, "");
    fs::permissions(tree.root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    // pool/ and cnf/ keep their owner. A test that wants the format filed there must open pool/
    // itself.
    for (const std::string& path : {bin, work, record}) {
        if (chown(path.c_str(), unprivileged_id, unprivileged_id) != 0) throw std::runtime_error("chown " + path);
    }
}

test_support::run_result installation::bake_unprivileged(const names& args, const std::string& shell) const {
    make_unprivileged();
    test_support::run_request request;
    // The newline keeps the script valid when `shell` is empty, and exec lets the program inherit
    // a umask set before it.
    request.args = {"-c", shell + "\nexec \"$0\" \"$@\"", FMTBAKER};
    request.program = "/bin/sh";
    request.unprivileged = true;
    // Element 2 is the script's $0, so this swaps in the copy that the other user can reach.
    if (geteuid() == 0) request.args[2] = tree.path("prog/fmtbaker");
    request.args.insert(request.args.end(), args.begin(), args.end());
    request.clear_env = true;
    request.set_env = {{"PATH", bin}, {"TEXMFCNF", cnf}, {"FAKE_RECORD", record}};
    request.cwd = work;
    return test_support::run(request);
}

names installation::listing() const {
    names entries;
    for (const auto& entry : fs::recursive_directory_iterator(tree.root)) {
        // Purely textual, so a link is listed under its own name, such as bin/initex, and not as
        // its target.
        entries.push_back(entry.path().lexically_relative(tree.root).string());
    }
    // Directory iteration has no fixed order, and tests compare whole listings.
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::string installation::recorded() const {
    return test_support::file_exists(record) ? test_support::read_file(record) : "";
}

void use_real_engines(installation& install, const std::string& tex, const std::string& mf) {
    // Web2c engines run in ini mode only when told, whatever their name.
    for (const char* name : {"initex", "virtex", "inimf", "virmf"}) fs::remove(install.bin + "/" + name);
    // The old links must be gone by now, or this write would go through them into the engine file.
    install.tree.write("bin/initex", "#!/bin/sh\nexec " + tex + " -ini \"$@\"\n");
    install.tree.write("bin/inimf", "#!/bin/sh\nexec " + mf + " -ini \"$@\"\n");
    fs::permissions(install.bin + "/initex", static_cast<fs::perms>(0755));
    fs::permissions(install.bin + "/inimf", static_cast<fs::perms>(0755));
    fs::create_symlink(tex, install.bin + "/virtex");
    fs::create_symlink(mf, install.bin + "/virmf");
    // Only this configuration: TEXMFCNF names one directory, with no
    // empty element through which kpathsea would add the system's.
    test_support::write_file(install.cnf + "/texmf.cnf",
                             "TEXPOOL = " + install.pool + "\nMFPOOL = " + install.pool +
                                 "\nTEXFORMATS = " + install.pool + "\nMFBASES = " + install.pool +
                                 "\nTEXINPUTS = .\nMFINPUTS = .\n"
                                 "MKTEXTEX = 0\nMKTEXTFM = 0\nMKTEXFMT = 0\nMKTEXMF = 0\nMKTEXPK = 0\n");
}

std::string launcher_bytes(const std::string& path) { return test_support::read_file(path); }

// Reads four little-endian bytes at 532, highest first: 00 00 10 00 gives 0x10, 0x1000, then
// 0x100000, which is 1048576. The cast keeps bytes from 0x80 up from being sign-extended, and at()
// throws if the file is too short.
std::uint32_t minimum_stack_of(const std::string& launcher) {
    std::string bytes = launcher_bytes(launcher);
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes.at(532 + i));
    return value;
}

// The zeros stay in the result, so compare it with padded(). An offset beyond the end throws,
// while a file ending inside the field gives a shorter string.
std::string field(const std::string& launcher, std::size_t offset, std::size_t size) {
    return launcher_bytes(launcher).substr(offset, size);
}

std::string image_name_of(const std::string& launcher) { return field(launcher, 556, 8); }
std::string program_name_of(const std::string& launcher) { return field(launcher, 564, 16); }

// padded("virtex", 8) is the six letters and two zero bytes; text longer than `size` is cut,
// leaving no zero at the end.
std::string padded(const std::string& text, std::size_t size) {
    std::string result = text;
    result.resize(size, '\0');
    return result;
}

}  // namespace bake_test
