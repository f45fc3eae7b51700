// korvel::text::same_text — equality of two texts, inline and without a library call for texts of
// up to 16 bytes: names of members, attributes and variables are that short, and are compared
// often enough that the call to the library's compare shows.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace korvel::text {

namespace detail {
// The first and last bytes of a text of at least one byte as two words, read with two overlapping
// loads sized to its length (never past its end). Up to 16 bytes they hold the whole text: texts of
// one such length are equal exactly when their pairs are. Longer texts share the pair of any text
// with the same ends (a hash may use it).
struct TextWords {
  std::uint64_t a, b;
  friend bool operator==(const TextWords&, const TextWords&) = default;
};

[[gnu::always_inline]] inline TextWords text_words(const char* p, std::size_t n) noexcept {
  if (n >= 8) {
    std::uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
    return {a, b};
  }
  if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return {a, b};
  }
  const auto byte = [p](std::size_t i) {
    return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i]));
  };
  return {byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16, 0};
}
}  // namespace detail

// True when `a` and `b` hold the same bytes.
[[gnu::always_inline]] inline bool same_text(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n - 1 < 16) return detail::text_words(a.data(), n) == detail::text_words(b.data(), n);
  return n == 0 || std::memcmp(a.data(), b.data(), n) == 0;
}

}  // namespace korvel::text
