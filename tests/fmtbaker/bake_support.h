// A small installation for fmtbaker to work in: a bin directory with the
// engines, a pool directory found through the test's own texmf.cnf, and a
// work directory to start in.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_tree.h"

namespace bake_test {

using names = std::vector<std::string>;

struct outcome {
    std::string err;
    int status = 0;
    bool operator==(const outcome&) const = default;
};
std::ostream& operator<<(std::ostream& stream, const outcome& value);
outcome error_and_status_of(const test_support::run_result& result);

struct installation {
    test_support::temp_tree tree;
    std::string bin, pool, cnf, work, record;

    // bin/ holds initex, virtex, inimf and virmf, links to `engine`; pool/
    // holds tex.pool and mf.pool; cnf/texmf.cnf sets TEXPOOL and MFPOOL to
    // pool/ plus `cnf_lines`.
    explicit installation(const std::string& engine = FAKE_ENGINE, const std::string& cnf_lines = "");

    // Runs fmtbaker in work/ (or `cwd`) as `argv0` (its own path: baketex)
    // with nothing in its environment but PATH (bin/ alone), TEXMFCNF,
    // FAKE_RECORD and `env`.
    test_support::run_result bake(const names& args, const std::map<std::string, std::string>& env = {},
                                  const std::string& argv0 = FMTBAKER, const std::string& cwd = "",
                                  const std::string& input = "") const;

    // Runs `script` in /bin/sh with $0 the program and "$@" `args`, in the
    // environment and directory bake() gives the program.
    test_support::run_result bake_by_shell(const std::string& script, const names& args,
                                           const std::map<std::string, std::string>& env = {}) const;

    // Runs fmtbaker as bake() does, but as an unprivileged user when the
    // tests run as root (root ignores permission bits): a copy of the program
    // and of the fake engines, bin/ and work/ given to that user. `shell`
    // runs before the program starts, in /bin/sh (such as "umask 0222").
    // Call only after can_drop_privileges().
    test_support::run_result bake_unprivileged(const names& args, const std::string& shell = "") const;
    // What bake_unprivileged prepares (prog/, the record), done ahead.
    void make_unprivileged() const;

    // Every file and directory below the root, relative, sorted.
    names listing() const;
    // What the fake engines wrote into the record so far.
    std::string recorded() const;
};

// Puts the real engines into bin/ (`tex` and `mf`, their ini forms as
// wrappers that exec them with -ini), and a texmf.cnf that names the pool
// directory for pool files and formats, "." for inputs, and nothing of the
// system's.
void use_real_engines(installation& install, const std::string& tex, const std::string& mf);

using test_support::unprivileged_id;

// Bytes of a launcher file.
std::string launcher_bytes(const std::string& path);
std::uint32_t minimum_stack_of(const std::string& launcher);
// A zero-padded field, as stored.
std::string field(const std::string& launcher, std::size_t offset, std::size_t size);
std::string image_name_of(const std::string& launcher);
std::string program_name_of(const std::string& launcher);
// `text` zero-padded to `size` bytes.
std::string padded(const std::string& text, std::size_t size);

}  // namespace bake_test
