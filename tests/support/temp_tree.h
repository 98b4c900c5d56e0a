// A temporary directory tree that removes itself, with small file helpers.
#pragma once

#include <string>

namespace test_support {

struct temp_tree {
    std::string root;
    temp_tree();
    ~temp_tree();
    temp_tree(const temp_tree&) = delete;
    temp_tree& operator=(const temp_tree&) = delete;

    // root + "/" + relative
    std::string path(const std::string& relative) const;
    // Creates the file (and its directories) with the given bytes.
    void write(const std::string& relative, const std::string& bytes = "") const;
    void make_dir(const std::string& relative) const;
};

std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

}  // namespace test_support
