// korvel_beads::os::holds_nul — the NUL check for anything handed to the operating system, which
// sees a path or an argument only up to its first NUL byte: such a value would be checked as one
// thing and used as another.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvel_beads::os {

inline bool holds_nul(std::string_view text) noexcept {
  return text.find('\0') != std::string_view::npos;
}

inline bool holds_nul(const std::string& text) noexcept {
  return holds_nul(std::string_view(text));
}

inline bool holds_nul(const std::filesystem::path& path) noexcept {
  return holds_nul(std::string_view(path.native()));
}

}  // namespace korvel_beads::os
