// A small TeX tree for fontsmith to work in: a bin directory with the font
// programs, a texmf.cnf of the test's own whose TEXMF is texmf/, and a
// directory to start in.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_tree.h"

namespace smith_test {

using names = std::vector<std::string>;

using test_support::outcome;
using test_support::outcome_of;

struct installation {
    test_support::temp_tree tree;
    std::string bin, texmf, cnf, start, record;

    // bin/ holds mf and gftopk, links to the fake font program; cnf/texmf.cnf
    // sets TEXMF to texmf/ (unless `with_texmf` is false) plus `cnf_lines`.
    explicit installation(const std::string& cnf_lines = "", bool with_texmf = true);

    // Runs fontsmith in start/ as `argv0` with nothing in its environment but
    // PATH (bin/ alone), TEXMFCNF, FAKE_RECORD and `env`.
    test_support::run_result smith(const names& args, const std::map<std::string, std::string>& env = {},
                                   const std::string& argv0 = FONTSMITH) const;

    // Every file and directory below `relative` (the whole tree when empty),
    // relative to it, sorted.
    names listing(const std::string& relative = "") const;
    // What the fake programs recorded so far.
    std::string recorded() const;
    // The recorded lines that begin with `program` + " ", that word dropped.
    names recorded_by(const std::string& program) const;
};

// The bytes the fake programs write for `name` made of font `font`.
std::string made_bytes(const std::string& name, const std::string& font, std::size_t size = 100);

}  // namespace smith_test
