// korvel_beads::os::retry_on_eintr — the one place where this library repeats a system call that a
// signal handler interrupted (reads, writes, opens, waits, flushes).
#pragma once

#include <cerrno>
#include <utility>

namespace korvel_beads::os {

// Calls `call` until it returns something other than -1 with errno EINTR. A host such as the
// Python interpreter installs handlers without SA_RESTART, and any thread may take the signal.
// close() must not go through here: after EINTR its descriptor is already gone on Linux and
// macOS, and a retry could close a number that another thread has just been given.
template <class Call>
auto retry_on_eintr(Call&& call) {
  for (;;) {
    auto result = call();
    if (!(result == -1 && errno == EINTR)) return result;
  }
}

}  // namespace korvel_beads::os
