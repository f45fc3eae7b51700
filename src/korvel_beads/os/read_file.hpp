// korvel_beads::os::read_all and read_file — reading a whole file into memory.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace korvel_beads::os {

// Everything from the current offset of `fd` to its end. Errors are errno values.
std::expected<std::string, int> read_all(int fd);

// The whole file at `path` (opened read-only, close-on-exec; a path holding a NUL is EINVAL).
std::expected<std::string, int> read_file(const std::filesystem::path& path);

}  // namespace korvel_beads::os
