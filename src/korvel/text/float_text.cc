#include "korvel/text/float_text.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#if !(defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L)
#include <stdlib.h>

#include <cerrno>
#include <cmath>
#include <string>

#include "korvel/text/c_locale.hpp"
#endif

namespace korvel::text {

namespace {

// The value of a number out of a double's range: the decimal magnitude of its first significant
// digit and its exponent tell an overflow (infinity) from an underflow (zero).
[[maybe_unused]] double out_of_range_value(std::string_view number) {
  std::size_t k = !number.empty() && (number[0] == '-' || number[0] == '+') ? 1 : 0;
  const bool negative = k == 1 && number[0] == '-';
  std::int64_t magnitude = 0;  // the number lies in [10^(magnitude-1), 10^magnitude)
  bool significant = false;
  for (; k < number.size() && number[k] >= '0' && number[k] <= '9'; ++k) {
    if (significant || number[k] != '0') {
      significant = true;
      ++magnitude;
    }
  }
  if (k < number.size() && number[k] == '.') {
    for (++k; k < number.size() && number[k] >= '0' && number[k] <= '9'; ++k) {
      if (significant) continue;
      if (number[k] != '0') {
        significant = true;
      } else {
        --magnitude;
      }
    }
  }
  std::int64_t exponent = 0;
  if (k < number.size() && (number[k] == 'e' || number[k] == 'E')) {
    ++k;
    bool exponent_negative = false;
    if (k < number.size() && (number[k] == '+' || number[k] == '-')) {
      exponent_negative = number[k++] == '-';
    }
    for (; k < number.size() && number[k] >= '0' && number[k] <= '9'; ++k) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (number[k] - '0');
    }
    if (exponent_negative) exponent = -exponent;
  }
  const double value =
      significant && magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -value : value;
}

}  // namespace

#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L

ParsedFloat parse_float(std::string_view digits) {
  ParsedFloat parsed;
  // from_chars takes no leading '+'.
  const std::string_view unsigned_digits =
      !digits.empty() && digits[0] == '+' ? digits.substr(1) : digits;
  const auto r = std::from_chars(unsigned_digits.data(),
                                 unsigned_digits.data() + unsigned_digits.size(), parsed.value);
  if (r.ec == std::errc::result_out_of_range) {
    parsed.out_of_range = true;
    parsed.value = out_of_range_value(digits);
  }
  return parsed;
}

#else

ParsedFloat parse_float(std::string_view digits) {
  ParsedFloat parsed;
  const std::string copy(digits);  // strtod reads up to a terminating NUL
  const CNumericScope c_numbers;
  errno = 0;
  parsed.value = std::strtod(copy.c_str(), nullptr);
  // ERANGE flags an overflow to infinity and an underflow to zero or to a denormal number; as with
  // from_chars, a denormal number is a value, not out of range.
  parsed.out_of_range = errno == ERANGE && (std::isinf(parsed.value) || parsed.value == 0.0);
  return parsed;
}

#endif

}  // namespace korvel::text
