// treelist applies the DJGPP file at start-up, after the long-file-name
// answer is fixed.
#include <gtest/gtest.h>

#include "tests/support/temp_tree.h"
#include "tests/treelist/listing_support.h"

using namespace treelist_test;
using test_support::temp_tree;

namespace {

TEST(EnvFiles, LfnSetInTheDjgppFileLeavesLongNamesInUse) {
    temp_tree tree;
    tree.write("Tree/README.TeX");
    tree.write("dj.env", "LFN=n\n");
    test_support::run_request request;
    request.program = TREELIST;
    request.args = {"Tree"};
    request.cwd = tree.root;
    request.unset_env = {"LFN"};
    request.set_env = {{"DJGPP", tree.path("dj.env")}};
    EXPECT_EQ(outcome_of(test_support::run(request)), (outcome{section("Tree", {"README.TeX"}), "", 0}));
}

}  // namespace
