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

// A chain of `levels` directories named `name` below the new directory
// `top`, with a file "file" in each when `with_files`, made through directory
// handles: its paths soon get longer than the system allows. False when it
// could not be made.
bool make_deep_tree(const std::string& top, int levels, const std::string& name, bool with_files);

std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

}  // namespace test_support
