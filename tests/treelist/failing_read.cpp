// Preloaded into treelist to make reading a directory fail part-way, which a
// real file system does only when its disk fails: in a directory named
// "broken", every read after the first block fails with EIO.
#include <cerrno>
#include <dirent.h>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

extern "C" ssize_t getdents64(int fd, void* buffer, size_t size) {
    using getdents_fn = ssize_t (*)(int, void*, size_t);
    static auto real = reinterpret_cast<getdents_fn>(dlsym(RTLD_NEXT, "getdents64"));
    char target[4096];
    ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    bool broken = length > 0 && std::string(target, static_cast<size_t>(length)).ends_with("/broken");
    if (broken && lseek(fd, 0, SEEK_CUR) != 0) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, size);
}
