// Running launchers as their stub would: the image named in the stub
// information block, from the launcher's own directory.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/file_status.h"
#include "platform/posix/launch.h"

namespace platform {
namespace posix {

namespace {

// A launcher naming a launcher is followed this far, then taken as a loop.
constexpr int max_launcher_depth = 8;

struct launcher_fields {
    std::uint32_t minimum_stack = 0;
    std::string image_name;
    std::string program_name;
    file_identity file;  // of the launcher file read
};

// The text of a zero-padded field.
std::string field_text(const std::string& block, std::size_t offset, std::size_t size) {
    std::string text = block.substr(offset, size);
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    return text;
}

std::uint32_t little_endian_32(const std::string& block, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(block[offset + i]);
    return value;
}

// Reads the first 2048 bytes of the open file; false when it is not a launcher.
bool read_launcher_from(int fd, launcher_fields& out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    out.file = posix::identity_of(st);
    std::string block(stub_size, '\0');
    std::size_t got = 0;
    while (got < block.size()) {
        ssize_t n = ::pread(fd, block.data() + got, block.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    if (block.compare(0, 2, "MZ") != 0 || block.compare(stub_magic_offset, stub_magic.size(), stub_magic) != 0) {
        return false;
    }
    out.minimum_stack = little_endian_32(block, stub_minimum_stack_offset);
    out.image_name = field_text(block, stub_image_name_offset, stub_image_name_size);
    out.program_name = field_text(block, stub_program_name_offset, stub_program_name_size);
    return true;
}

// The same for a path. Only a regular file can be one: the open does not
// wait on a FIFO or a device.
bool read_launcher(const std::string& path, launcher_fields& out) {
    file_handle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    return file.is_open() && read_launcher_from(file.fd, out);
}

// The file a path leads to through links to it; the directories on the way
// stay as written. Where links go on too long, the path as far as followed.
std::string file_behind_links(std::string path) {
    constexpr int max_links = 40;
    for (int hops = 0; hops < max_links; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
        ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return path;
        target.resize(static_cast<std::size_t>(length));
        std::size_t cut = path.rfind('/');
        path = target[0] == '/' || cut == std::string::npos ? target : path.substr(0, cut + 1) + target;
    }
    return path;
}

std::string directory_of(const std::string& path) {
    std::size_t cut = path.rfind('/');
    return cut == std::string::npos ? std::string{} : path.substr(0, cut + 1);
}

// Where the run of launchers stands: the launcher file and the directory it
// looks in for its image, which decide the next file. Identities, not paths,
// since a path takes a new spelling on every link it goes through.
struct launcher_place {
    file_identity file;
    file_identity directory;
    bool operator==(const launcher_place&) const = default;
};

launcher_place place_of(const launcher_fields& fields, const std::string& directory) {
    launcher_place place{fields.file, {}};
    struct stat st {};
    if (::stat(directory.empty() ? "." : directory.c_str(), &st) == 0) {
        place.directory = posix::identity_of(st);
    }
    return place;
}

// The stub loads a file of its own directory: the field is a name there, not a path.
bool is_plain_image_name(const std::string& name) {
    return name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

}  // namespace

int resolve_launchers(launch& what) {
    launcher_fields fields;
    if (!read_launcher(what.file, fields)) return 0;
    // The launcher's directory is that of the file itself, not of a link to it.
    std::string launcher = file_behind_links(what.file);
    std::string directory = directory_of(launcher);
    std::string own_name = launcher.substr(directory.size());
    if (what.args.empty()) what.args.emplace_back();
    what.args[0] = directory + (fields.program_name.empty() ? own_name : fields.program_name);
    what.minimum_stack = fields.minimum_stack;
    // The next file follows from the launcher and its directory alone, so a
    // place met again is a loop.
    std::vector<launcher_place> passed{place_of(fields, directory)};
    for (int depth = 0; depth < max_launcher_depth; ++depth) {
        // An empty image name means the launcher's own file.
        if (!fields.image_name.empty()) {
            if (!is_plain_image_name(fields.image_name)) {
                what.file.clear();
                errno = EPERM;
                return -1;
            }
            own_name = fields.image_name + std::string(exe_suffix);
        }
        what.file = directory + own_name;
        if (!read_launcher(what.file, fields)) return 0;
        launcher = file_behind_links(what.file);
        directory = directory_of(launcher);
        own_name = launcher.substr(directory.size());
        launcher_place place = place_of(fields, directory);
        if (std::find(passed.begin(), passed.end(), place) != passed.end()) {
            what.file.clear();
            what.loop = true;
            errno = ELOOP;
            return -1;
        }
        passed.push_back(place);
    }
    what.file.clear();
    errno = ELOOP;
    return -1;
}

bool raise_stack_limit(std::uint32_t bytes, struct rlimit& saved) {
    if (::getrlimit(RLIMIT_STACK, &saved) != 0 || saved.rlim_cur == RLIM_INFINITY || saved.rlim_cur >= bytes) {
        return false;
    }
    struct rlimit raised = saved;
    raised.rlim_cur = saved.rlim_max == RLIM_INFINITY || saved.rlim_max >= bytes ? bytes : saved.rlim_max;
    return ::setrlimit(RLIMIT_STACK, &raised) == 0;
}

}  // namespace posix

bool is_launcher(std::string_view path) {
    posix::launcher_fields ignored;
    return posix::read_launcher(native_path(path), ignored);
}

bool is_launcher(const file_handle& file) {
    posix::launcher_fields ignored;
    return file.is_open() && posix::read_launcher_from(file.fd, ignored);
}

}  // namespace platform
