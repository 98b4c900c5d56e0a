/*
 * Makes a scratch directory for a test, fills it by names relative to its root, and deletes it
 * when the object goes. The constructor sets `root`, path() puts it before each relative name, and
 * write() and make_dir() build on path(). Failures while setting up are thrown, except in
 * make_deep_tree, which returns false; errors during removal are ignored, as it runs in a
 * destructor.
 */
#include "tests/support/temp_tree.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace test_support {

temp_tree::temp_tree() {
    // mkdtemp replaces the X's in place, so `pattern` then holds the real name.
    std::string pattern = (fs::temp_directory_path() / "tree-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Links are resolved so that `root` matches what a program started there gets as its current
    // directory.
    root = fs::canonical(pattern).string();
}

temp_tree::~temp_tree() {
    std::error_code ignored;
    // Read-only directories must be writable again before their entries go.
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // is_directory follows links; without the second check the permissions of a link's target,
        // perhaps outside the tree, would change.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    // The walk yields only what is below the root.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root, ignored);
}

std::string temp_tree::path(const std::string& relative) const { return root + "/" + relative; }

void temp_tree::write(const std::string& relative, const std::string& bytes) const {
    fs::path target = path(relative);
    fs::create_directories(target.parent_path());
    write_file(target.string(), bytes);
}

void temp_tree::make_dir(const std::string& relative) const { fs::create_directories(path(relative)); }

// With levels 2, name "d" and files, this makes top/file, top/d/file and an empty top/d/d.
bool make_deep_tree(const std::string& top, int levels, const std::string& name, bool with_files) {
    if (mkdir(top.c_str(), 0755) != 0) return false;
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; fd >= 0 && level < levels; ++level) {
        int file = with_files ? openat(fd, "file", O_WRONLY | O_CREAT, 0644) : -1;
        if (file >= 0) close(file);
        bool made = (file >= 0 || !with_files) && mkdirat(fd, name.c_str(), 0755) == 0;
        // The next level is opened before its parent is closed, so at most two directories are
        // open. A failed step leaves -1, which ends the loop.
        int below = made ? openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY) : -1;
        close(fd);
        fd = below;
    }
    if (fd < 0) return false;
    close(fd);
    return true;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool file_exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << bytes;
}

}  // namespace test_support
