// open_without_links: openat2 where the system has it, a component walk with O_NOFOLLOW elsewhere.
#include "korvel_beads/os/open_path.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include "korvel_beads/os/eintr.hpp"
#include "korvel_beads/os/nul.hpp"
#include "korvel_beads/os/path_components.hpp"

namespace korvel_beads::os {
namespace {

// Directories on the way are opened for lookups only where the system allows it, so that a
// directory with search but no read permission can still be passed through.
#if defined(O_PATH)
constexpr int kWalkFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#elif defined(O_SEARCH)
constexpr int kWalkFlags = O_SEARCH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kWalkFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

std::expected<Fd, int> open_at(int directory, const std::string& name, int flags, mode_t mode) {
  Fd fd(retry_on_eintr([&] { return ::openat(directory, name.c_str(), flags, mode); }));
  if (!fd) return std::unexpected(errno);
  return fd;
}

// The walk: every component but the last opened as a directory without following a link, the
// last with the caller's flags and O_NOFOLLOW.
std::expected<Fd, int> walk(int directory, std::string_view path, int flags, mode_t mode) {
  const PathComponents split = path_components(path);
  const bool absolute = split.absolute;
  std::vector<std::string_view> parts = split.parts;
  std::erase(parts, ".");  // a leading "." of a relative path: the directory itself
  for (std::string_view part : parts) {
    if (part == "..") return std::unexpected(EXDEV);
  }
  Fd held;
  int at = directory;
  if (absolute) {
    auto root = open_at(AT_FDCWD, "/", kWalkFlags, 0);
    if (!root) return root;
    held = std::move(*root);
    at = held.get();
  }
  if (parts.empty()) return open_at(at, ".", flags, mode);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto next = open_at(at, std::string(parts[i]), kWalkFlags, 0);
    if (!next) return next;
    held = std::move(*next);
    at = held.get();
  }
  return open_at(at, std::string(parts.back()), flags, mode);
}

}  // namespace

std::expected<Fd, int> open_without_links(int directory, std::string_view path, int flags,
                                          mode_t mode) {
  if (holds_nul(path)) return std::unexpected(EINVAL);
  flags |= O_CLOEXEC | O_NOFOLLOW;
#if defined(__linux__) && defined(SYS_openat2)
  const bool absolute = !path.empty() && path.front() == '/';
  const std::string target = path.empty() ? std::string(".") : std::string(path);
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | (absolute ? 0 : RESOLVE_BENEATH);
  const long fd = retry_on_eintr([&] {
    return ::syscall(SYS_openat2, absolute ? AT_FDCWD : directory, target.c_str(), &how,
                     sizeof how);
  });
  if (fd >= 0) return Fd(static_cast<int>(fd));
  // ENOSYS: a kernel before 5.6; EPERM: a sandbox (seccomp) that refuses the call. Anything else
  // is the answer.
  if (errno != ENOSYS && errno != EPERM) return std::unexpected(errno);
#endif
  return walk(directory, path, flags, mode);
}

std::expected<Fd, int> open_without_links_by_walk(int directory, std::string_view path, int flags,
                                                  mode_t mode) {
  if (holds_nul(path)) return std::unexpected(EINVAL);
  return walk(directory, path, flags | O_CLOEXEC | O_NOFOLLOW, mode);
}

std::expected<Fd, int> open_directory_without_links(int directory, std::string_view path) {
  return open_without_links(directory, path, O_RDONLY | O_DIRECTORY);
}

}  // namespace korvel_beads::os
