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
    const int fd = descriptor_of(dir);
    // Each thread keeps its block, and the entries grow in its own lists,
    // copied out at their size in the end: a walk reads a directory for
    // nearly every step, and a new block, or lists grown one entry at a time,
    // each time would cost it (on a large tree the allocator took a tenth of
    // the readers' time).
    thread_local std::unique_ptr<char[]> block(new char[entry_block_size]);
    thread_local directory_entries found;
    found.names.clear();
    found.items.clear();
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
        item.name_at = static_cast<std::uint32_t>(found.names.size());
        item.name_size = static_cast<std::uint32_t>(name.size());
        found.names += name;
        found.items.push_back(item);
    }
    block = std::move(entries.block);
    directory_entries out;
    out.names = found.names;
    out.items = found.items;
    out.failure = error{failure};
    // What a directory of many entries needed goes, rather than stay with
    // the thread for the rest of its life.
    if (found.items.capacity() > 4096) found = {};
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
