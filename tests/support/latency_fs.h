// A directory seen through the latency file system (bench/latencyfs), which
// waits on every metadata round trip as network storage does.
#pragma once

#include <string>

namespace test_support {

struct latency_mount {
    // Mounts `directory` on `mount_point` (an empty directory) through
    // `latencyfs`, each round trip taking `delay_ms`.
    latency_mount(const std::string& latencyfs, const std::string& directory, const std::string& mount_point,
                  double delay_ms);
    // Unmounts: the daemon is ended by its process id, and a mount it left
    // behind is detached.
    ~latency_mount();
    latency_mount(const latency_mount&) = delete;
    latency_mount& operator=(const latency_mount&) = delete;

    bool mounted() const { return why_not.empty(); }
    std::string mount_point;
    std::string why_not;  // one line: why it could not be mounted
    int daemon = -1;      // its process id
};

}  // namespace test_support
