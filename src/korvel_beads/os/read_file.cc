// read_all and read_file.
#include "korvel_beads/os/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "korvel_beads/os/eintr.hpp"
#include "korvel_beads/os/fd.hpp"
#include "korvel_beads/os/nul.hpp"

namespace korvel_beads::os {

// Reads in 16 KiB chunks until read returns 0 (end of file), retrying EINTR; any other error drops
// what was already read and returns only errno.
std::expected<std::string, int> read_all(int fd) {
  std::string text;
  char chunk[16384];
  for (;;) {
    const ssize_t n = retry_on_eintr([&] { return ::read(fd, chunk, sizeof chunk); });
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return text;
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

std::expected<std::string, int> read_file(const std::filesystem::path& path) {
  // Checked before c_str(), because open would stop at the first NUL and open a different path.
  if (holds_nul(path)) return std::unexpected(EINVAL);
  // The Fd closes the descriptor on every return, including after read_all finishes or fails.
  Fd fd(retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd) return std::unexpected(errno);
  return read_all(fd.get());
}

}  // namespace korvel_beads::os
