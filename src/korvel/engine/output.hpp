// korvel::engine::Output — where a rendering writes its text. Appends to one string; refuses a
// write that would take the text past its size bound, so no template can exhaust memory through
// output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "korvel/engine/error.hpp"
#include "korvel/engine/limits.hpp"

namespace korvel::engine {

// Texts from this length on are appended by append_long_text.
inline constexpr std::size_t kLongText = 256;

// Appends a long text through the library's copy, out of line. Kept apart from the short writes:
// a build tuned on a profile of mostly short writes would otherwise copy long texts (static text
// of a template) inline, several times slower than the library does.
void append_long_text(std::string& out, std::string_view text);

// Appends `text` to `out`. Most writes are short (a value, the text between two tags): those are
// copied with a few fixed-size moves instead of a call to the library's copy.
inline void append_text(std::string& out, std::string_view text) {
  const std::size_t n = text.size();
#if defined(__cpp_lib_string_resize_and_overwrite)
  if (n - 1 < 16) {
    // The new length is computed here, not taken from the operation's argument: one standard
    // library passes the grown capacity there instead of the requested size.
    const std::size_t old = out.size();
    out.resize_and_overwrite(old + n, [text, n, old](char* p, std::size_t) noexcept {
      char* d = p + old;
      const char* s = text.data();
      // Two overlapping moves cover every length in a range: no byte outside the text is read.
      if (n >= 8) {
        std::uint64_t a, b;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + n - 8, 8);
        std::memcpy(d, &a, 8);
        std::memcpy(d + n - 8, &b, 8);
      } else if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + n - 4, 4);
        std::memcpy(d, &a, 4);
        std::memcpy(d + n - 4, &b, 4);
      } else {
        d[0] = s[0];
        d[n / 2] = s[n / 2];
        d[n - 1] = s[n - 1];
      }
      return old + n;
    });
    return;
  }
#endif
  if (n >= kLongText) return append_long_text(out, text);
  out.append(text);
}

class Output {
 public:
  explicit Output(std::string& target, std::size_t max_bytes = kMaxOutputBytes) noexcept
      : target_(&target), max_bytes_(max_bytes) {}

  Result<void> write(std::string_view text) {
    if (text.size() > max_bytes_ - target_->size()) [[unlikely]] {
      return fail(ErrorKind::WriteFailure, "output size limit exceeded");
    }
    append_text(*target_, text);
    return {};
  }
  // Writes one character (same bound).
  Result<void> put(char c) { return write(std::string_view(&c, 1)); }

  std::string& buffer() noexcept { return *target_; }
  std::size_t max_bytes() const noexcept { return max_bytes_; }

 private:
  std::string* target_;
  std::size_t max_bytes_;
};

}  // namespace korvel::engine
