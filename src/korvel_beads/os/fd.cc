// Fd::reset, make_pipe and move_above_stdio.
#include "korvel_beads/os/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace korvel_beads::os {

void Fd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::expected<Pipe, int> make_pipe() {
  int ends[2];
#if defined(__APPLE__)
  // macOS has no pipe2: FD_CLOEXEC follows right after pipe(). A spawn on another thread inside
  // that short window would inherit the ends, were it not that the runner's spawns there pass
  // only the descriptors they name (POSIX_SPAWN_CLOEXEC_DEFAULT).
  if (::pipe(ends) != 0) return std::unexpected(errno);
  Pipe pipe{Fd(ends[0]), Fd(ends[1])};
  for (int fd : {ends[0], ends[1]}) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return std::unexpected(errno);
  }
  return pipe;
#else
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{Fd(ends[0]), Fd(ends[1])};
#endif
}

std::expected<void, int> move_above_stdio(Fd& fd) {
  if (fd.get() > 2) return {};
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return std::unexpected(errno);
  fd.reset(moved);
  return {};
}

}  // namespace korvel_beads::os
