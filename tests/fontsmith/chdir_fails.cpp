// Preloaded into fontsmith to make a directory change fail where nothing
// else can: chdir into a path that holds the text CHDIR_FAILS_INTO fails
// with "Permission denied"; every other one goes through.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

extern "C" int chdir(const char* path) {
    const char* failing = std::getenv("CHDIR_FAILS_INTO");
    if (failing != nullptr && std::strstr(path, failing) != nullptr) {
        errno = EACCES;
        return -1;
    }
    using chdir_call = int (*)(const char*);
    static const auto real_chdir = reinterpret_cast<chdir_call>(dlsym(RTLD_NEXT, "chdir"));
    return real_chdir(path);
}
