// korvel::text float text — decimal floating-point numbers read and written the same way on every
// host: through std::from_chars and std::to_chars where the standard library has them for double,
// otherwise through strtod and snprintf under the "C" locale (never the host's, whose decimal point
// may be a comma). libc++ has no floating-point from_chars before LLVM 20, and on macOS its
// floating-point to_chars needs macOS 13.3 at run time, so a build for older macOS has none.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel::text {

struct ParsedFloat {
  // The nearest double; as with strtod, infinity when the number is too large for a double and
  // zero when it is too small to be told from zero, each with the number's sign.
  double value = 0.0;
  bool out_of_range = false;  // one of those two cases
};

// `digits` is a plain decimal number, optionally signed, with an optional fraction and exponent
// ("-12.5e-3"); the caller has checked its syntax.
ParsedFloat parse_float(std::string_view digits);

// Room for any double in scientific form, sign and exponent included.
inline constexpr std::size_t kScientificChars = 32;

// The shortest decimal that reads back as `d` (finite), written at `out` in scientific form as
// std::to_chars(out, out + kScientificChars, d, std::chars_format::scientific) writes it:
// "-1.25e+02", "5e-324", "-0e+00". Returns the end of the text.
char* write_shortest_scientific(double d, char* out);

// The same through snprintf and strtod, for a standard library without floating-point to_chars:
// of the decimals with the fewest digits that read back as `d`, the nearest to it.
char* write_shortest_scientific_by_printf(double d, char* out);

// The shortest decimal that reads back as `d` (finite), taken apart: 125.0 is "1.25e+02" in
// scientific form, the digits "125" and the exponent 2.
class ShortestDecimal {
 public:
  explicit ShortestDecimal(double d) noexcept;

  std::string_view scientific() const noexcept { return {text_, size_}; }
  std::string_view digits() const noexcept { return {digits_, count_}; }
  int exponent() const noexcept { return exponent_; }
  bool negative() const noexcept { return text_[0] == '-'; }
  // No digit after the decimal point: the digits padded with zeros to the exponent.
  bool integral() const noexcept { return exponent_ >= static_cast<int>(count_) - 1; }
  // Plain notation without an exponent: "-0.00125", "12.5", "125000" (no ".0" when integral).
  void append_plain(std::string& out) const;

 private:
  char text_[kScientificChars];
  std::size_t size_;
  char digits_[kScientificChars];
  std::size_t count_ = 0;
  int exponent_ = 0;
};

// The exact decimal digits of an integral double (finite), as printf's "%.0f" writes them:
// 2^60 is "1152921504606846976".
void append_integral_digits(double d, std::string& out);

}  // namespace korvel::text
