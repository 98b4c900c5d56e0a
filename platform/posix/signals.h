// Held termination signals and the child they are passed on to. Internal to
// the POSIX implementation.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace platform::posix {

// Blocks the held signals, so that a child can be started and recorded as
// the one to pass them to before one is handled; `previous` gets the mask
// to give back.
void block_held_signals(sigset_t& previous);
void restore_signal_mask(const sigset_t& previous);
// The child a held signal goes on to; 0 for none. Set while blocked.
void set_waited_child(pid_t child);

}  // namespace platform::posix
