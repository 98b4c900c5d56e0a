// Preloaded into fontsmith to see where it ends: as each process of the run
// exits, it appends its command name and its current directory, one line,
// to the file named by CWD_AT_EXIT.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string command_name() {
    std::string name;
    if (FILE* comm = std::fopen("/proc/self/comm", "r")) {
        for (int c; (c = std::fgetc(comm)) != EOF && c != '\n';) name += static_cast<char>(c);
        std::fclose(comm);
    }
    return name;
}

__attribute__((destructor)) void record_directory() {
    const char* record = std::getenv("CWD_AT_EXIT");
    char directory[4096];
    if (record == nullptr || getcwd(directory, sizeof directory) == nullptr) return;
    if (FILE* out = std::fopen(record, "a")) {
        std::fprintf(out, "%s %s\n", command_name().c_str(), directory);
        std::fclose(out);
    }
}

}  // namespace
