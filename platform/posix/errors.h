// The failure of the last system call as a platform::error. Internal to the
// POSIX implementation.
#pragma once

#include <cerrno>

#include "platform/platform.h"

namespace platform::posix {

inline error last_error() { return error{errno}; }
// Empty when the call that returned `result` succeeded (returned 0).
inline error result_of(int result) { return result == 0 ? error{} : last_error(); }
// A handle for the descriptor an open call returned, the failure kept.
inline file_handle handle_of(int descriptor) {
    file_handle handle(descriptor);
    if (descriptor < 0) handle.failure = last_error();
    return handle;
}

}  // namespace platform::posix
