#include "korvel/text/float_text.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include "korvel/text/c_locale.hpp"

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

#if defined(KORVEL_HAVE_FLOAT_FROM_CHARS)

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

namespace {

// `text`, a number in the form "-d.ddde+xx" that snprintf writes, one unit up in its last digit,
// with the carry (9.99e+00 becomes 1.00e+01). Returns the new length.
std::size_t next_decimal_up(char* text, std::size_t size) {
  const std::size_t first = text[0] == '-' ? 1 : 0;
  const std::size_t e = static_cast<std::size_t>(std::find(text, text + size, 'e') - text);
  for (std::size_t i = e; i-- > first;) {
    if (text[i] == '.') continue;
    if (text[i] != '9') {
      ++text[i];
      return size;
    }
    text[i] = '0';
  }
  // Every digit carried: 1 followed by zeros, one power of ten up.
  text[first] = '1';
  int exponent = 0;
  std::from_chars(text + e + (text[e + 1] == '+' ? 2 : 1), text + size, exponent);
  ++exponent;
  const int n = std::snprintf(text + e + 1, kScientificChars - e - 1, "%c%02d",
                              exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
  return e + 1 + static_cast<std::size_t>(n);
}

}  // namespace

char* write_shortest_scientific_by_printf(double d, char* out) {
  const CNumericScope c_numbers;
  char text[kScientificChars];
  // Correctly rounded to ever more digits until the text reads back; 17 digits always do.
  for (int precision = 0; precision <= 16; ++precision) {
    const int n = std::snprintf(text, sizeof text, "%.*e", precision, d);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text) break;
    auto size = static_cast<std::size_t>(n);
    const double back = std::strtod(text, nullptr);
    bool found = precision == 16 || back == d;
    if (!found && std::fabs(back) < std::fabs(d)) {
      // At a power of two the gap to the next double up is twice the gap down, so the decimal
      // one unit further from zero may read back where the nearest one does not.
      size = next_decimal_up(text, size);
      found = std::strtod(text, nullptr) == d;
    }
    if (found) {
      std::memcpy(out, text, size);
      return out + size;
    }
  }
  return out;
}

char* write_shortest_scientific(double d, char* out) {
#if defined(KORVEL_HAVE_FLOAT_TO_CHARS)
  return std::to_chars(out, out + kScientificChars, d, std::chars_format::scientific).ptr;
#else
  return write_shortest_scientific_by_printf(d, out);
#endif
}

ShortestDecimal::ShortestDecimal(double d) noexcept
    : size_(static_cast<std::size_t>(write_shortest_scientific(d, text_) - text_)) {
  const std::string_view text(text_, size_);
  const std::size_t e = text.find('e');
  for (const char c : text.substr(0, e)) {
    if (c >= '0' && c <= '9') digits_[count_++] = c;
  }
  std::from_chars(text_ + e + (text[e + 1] == '+' ? 2 : 1), text_ + size_, exponent_);
}

void ShortestDecimal::append_plain(std::string& out) const {
  if (negative()) out += '-';
  const std::string_view all = digits();
  if (exponent_ < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent_ - 1), '0');
    out += all;
  } else if (integral()) {
    out += all;
    out.append(static_cast<std::size_t>(exponent_ + 1) - count_, '0');
  } else {
    const auto point = static_cast<std::size_t>(exponent_ + 1);
    out += all.substr(0, point);
    out += '.';
    out += all.substr(point);
  }
}

void append_integral_digits(double d, std::string& out) {
  char text[400];  // DBL_MAX has 309 digits
#if defined(KORVEL_HAVE_FLOAT_TO_CHARS)
  const auto r = std::to_chars(text, text + sizeof text, d, std::chars_format::fixed);
  out.append(text, r.ptr);
#else
  const CNumericScope c_numbers;
  const int n = std::snprintf(text, sizeof text, "%.0f", d);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof text)
    out.append(text, static_cast<std::size_t>(n));
#endif
}

}  // namespace korvel::text
