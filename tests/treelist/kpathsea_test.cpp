// kpathsea reads the listing treelist writes as its filename database.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/temp_tree.h"
#include "tests/treelist/listing_support.h"

using test_support::run_request;
using test_support::run_result;
using test_support::temp_tree;

namespace {

struct KpathseaDatabase : ::testing::Test {
    temp_tree tree;
    std::string texmf;

    void SetUp() override {
        texmf = tree.path("texmf");
        tree.write("texmf/tex/plain/base/found.tex", "\\relax\n");
        // A path element beginning with "!!" is searched in the database only.
        tree.write("cnf/texmf.cnf", "TEXMF = " + texmf +
                                        "\n"
                                        "TEXMFDBS = $TEXMF\n"
                                        "TEXINPUTS = !!$TEXMF//\n"
                                        "MKTEXTEX = 0\n");
    }

    // kpsewhich with nothing but this tree's configuration.
    run_result kpsewhich(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) const {
        run_request request;
        request.program = KPSEWHICH;
        request.args = args;
        request.clear_env = true;
        request.set_env = std::move(env);
        request.set_env["TEXMFCNF"] = tree.path("cnf");
        request.cwd = tree.root;
        return test_support::run(request);
    }

    void write_database() const {
        ASSERT_EQ(treelist_test::outcome_of(treelist_test::treelist_into(texmf, "ls-R")),
                  (treelist_test::outcome{"", "", 0}));
    }
};

TEST_F(KpathseaDatabase, FindsThroughTheListingOnly) {
    // No database yet: the "!!" element finds nothing.
    run_result result = kpsewhich({"found.tex"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 1);

    write_database();
    result = kpsewhich({"found.tex"});
    EXPECT_EQ(result.out, texmf + "/tex/plain/base/found.tex\n");
    EXPECT_EQ(result.status, 0);
}

// A name is data: one that looks like a header once its backslashes were
// slashes must not hide the entries after it in its directory.
TEST_F(KpathseaDatabase, AFoundNameNeverActsAsAHeader) {
    const std::string dir = "tex/plain/base";
    tree.write("texmf/" + dir + "/\\nowhere\\forged:");
    std::vector<std::string> names{"found.tex"};
    for (int k = 0; k < 40; ++k) {
        names.push_back("file" + std::to_string(k) + ".tex");
        tree.write("texmf/" + dir + "/" + names.back(), "\\relax\n");
    }
    write_database();
    const std::string listing = test_support::read_file(texmf + "/ls-R");
    EXPECT_NE(listing.find("\n\\nowhere\\forged:\n"), std::string::npos);
    std::string expected;
    for (const auto& name : names) expected += texmf + "/" + dir + "/" + name + "\n";
    run_result result = kpsewhich(names);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.status, 0);
}

TEST_F(KpathseaDatabase, ReadsNoOtherConfigurationOrDatabase) {
    write_database();
    EXPECT_EQ(kpsewhich({"-var-value=TEXMFDBS"}).out, texmf + "\n");
    run_result result = kpsewhich({"found.tex"}, {{"KPATHSEA_DEBUG", "2"}});
    std::istringstream lines(result.err);
    int databases = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("using db file") == std::string::npos) continue;
        ++databases;
        EXPECT_NE(line.find(texmf + "/ls-R"), std::string::npos) << line;
    }
    EXPECT_EQ(databases, 1);
}

TEST_F(KpathseaDatabase, DoesNotFindAFileMadeAfterTheListing) {
    write_database();
    tree.write("texmf/tex/plain/base/later.tex", "\\relax\n");
    run_result result = kpsewhich({"-must-exist", "later.tex"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 1);
    // The file is there: a search of the disk finds it.
    result = kpsewhich({"-must-exist", "-path=$TEXMF//", "later.tex"});
    EXPECT_EQ(result.out, texmf + "/tex/plain/base/later.tex\n");
    EXPECT_EQ(result.status, 0);
}

}  // namespace
