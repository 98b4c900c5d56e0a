// A directory's entries in one pass for the tree reader, and what the
// reader's threads need to know of the machine and of themselves.
#include "platform/platform.h"

#include <dirent.h>
#include <memory>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "platform/posix/entries.h"

namespace platform {

directory_entries read_entries(const directory_handle& dir) {
    directory_entries out;
    const int fd = descriptor_of(dir);
    // Each thread keeps its block: a walk reads a directory for nearly every
    // step, and a new block each time would cost it.
    thread_local std::unique_ptr<char[]> block(new char[entry_block_size]);
    entry_reader entries{fd, false, std::move(block), 0, 0};
    int failure = 0;
    while (const struct dirent64* entry = next_entry(entries, failure)) {
        directory_entries::item item;
        classify_entry(fd, *entry, false, item.attributes, item.is_link);
        std::string_view name = entry->d_name;
        if (item.is_link) {
            struct stat target {};
            item.leads_to_directory = ::fstatat(fd, entry->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
        }
        item.name_at = static_cast<std::uint32_t>(out.names.size());
        item.name_size = static_cast<std::uint32_t>(name.size());
        out.names += name;
        out.items.push_back(item);
    }
    block = std::move(entries.block);
    out.failure = error{failure};
    return out;
}

unsigned processor_count() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? static_cast<unsigned>(CPU_COUNT(&cpus)) : 1;
}

std::uint64_t waits_of_this_thread() {
    struct rusage usage {};
    ::getrusage(RUSAGE_THREAD, &usage);
    return static_cast<std::uint64_t>(usage.ru_nvcsw);
}

}  // namespace platform
