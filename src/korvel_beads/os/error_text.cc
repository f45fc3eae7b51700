// os_error_description and os_error_text over strerror_r.
#include "korvel_beads/os/error_text.hpp"

#include <cstring>

namespace korvel_beads {
namespace {

// strerror_r comes in two shapes: XSI returns an int and fills the buffer; GNU returns the text
// (which may or may not be the buffer). Overloads pick the right reading; strerror itself is not
// thread-safe.
[[maybe_unused]] const char* strerror_text(int rc, const char* buffer) {
  return rc == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* strerror_text(const char* text, const char*) { return text; }

}  // namespace

std::string os_error_description(int code) {
  char buffer[256] = {};
  const char* text = strerror_text(::strerror_r(code, buffer, sizeof buffer), buffer);
  if (text == nullptr || *text == '\0') return "Unknown error " + std::to_string(code);
  return text;
}

std::string os_error_text(int code) {
  return os_error_description(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace korvel_beads
