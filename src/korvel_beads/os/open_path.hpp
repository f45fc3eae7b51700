// korvel_beads::os::open_without_links — opens a path below a directory descriptor (or an absolute
// path) without following any symbolic link on the way and without leaving that directory, so that
// a tree that changes after it was checked cannot redirect a read or a write. The paths given are
// canonical ones (every link already resolved when the request was checked): a link found on the
// way now is a change of the tree, and the open fails.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string_view>

#include "korvel_beads/os/fd.hpp"

namespace korvel_beads::os {

// Opens `path` with `flags` (O_CLOEXEC and O_NOFOLLOW are added) and `mode`. A relative path is
// taken below `directory` and may not use ".." (EXDEV); the empty path or "." names `directory`
// itself. An absolute path ignores `directory`. A symbolic link anywhere on the way, the last
// component included, fails with ELOOP (or ENOTDIR where the system says so for a link met as a
// directory). Linux uses openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS; where openat2 is
// missing (kernels before 5.6, other systems, or refused by a sandbox) it walks the path one
// component at a time with O_NOFOLLOW. Errors are errno values.
std::expected<Fd, int> open_without_links(int directory, std::string_view path, int flags,
                                          mode_t mode = 0);

// The component walk alone: what open_without_links does where openat2 is missing. Exposed so
// that it is tested on systems that have openat2.
std::expected<Fd, int> open_without_links_by_walk(int directory, std::string_view path, int flags,
                                                  mode_t mode = 0);

// open_without_links for a directory (O_DIRECTORY, read-only).
std::expected<Fd, int> open_directory_without_links(int directory, std::string_view path);

}  // namespace korvel_beads::os
