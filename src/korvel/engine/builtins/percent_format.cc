// Python's printf-style `%` formatting for the `format` filter; see percent_format.hpp.
#include "korvel/engine/builtins/percent_format.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "korvel/engine/builtins/args.hpp"
#include "korvel/engine/builtins/str_ops.hpp"
#include "korvel/text/c_locale.hpp"
#include "korvel/text/utf8.hpp"

namespace korvel::engine::builtins::detail {

namespace {

// Flags and sizes parsed from one conversion spec; a width or precision of -1 means none was
// given, and the type stays 's' until the spec's final character is read.
struct Conversion {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  long long width = -1;
  long long precision = -1;
  char type = 's';
};

// Every formatting failure is reported as InvalidOperation, with "format(): " in front of the
// detail.
Error format_error(std::string detail) {
  return Error(ErrorKind::InvalidOperation, "format(): " + std::move(detail));
}

// Appends `body` (which may start with a sign and a prefix of `prefix_len` bytes) padded to the
// width; `chars` is the body's length in characters.
void append_padded(std::string& out, std::string_view body, std::size_t chars, const Conversion& cv,
                   std::size_t prefix_len, bool numeric) {
  // With no width, or a body already as wide as the width, nothing is padded. Otherwise, with
  // width 5 and body "-42" (3 chars), fill is 2: left gives "-42  ", zero with numeric gives
  // "-0042" (the zeros go after the sign and prefix), else "  -42". Left alignment wins over zero.
  if (cv.width < 0 || chars >= static_cast<std::size_t>(cv.width)) {
    out.append(body);
    return;
  }
  const std::size_t fill = static_cast<std::size_t>(cv.width) - chars;
  if (cv.left) {
    out.append(body);
    out.append(fill, ' ');
  } else if (cv.zero && numeric) {
    out.append(body.substr(0, prefix_len));
    out.append(fill, '0');
    out.append(body.substr(prefix_len));
  } else {
    out.append(fill, ' ');
    out.append(body);
  }
}

// The same for text that may hold non-ASCII characters.
void append_padded_text(std::string& out, std::string_view body, const Conversion& cv) {
  // Characters are counted only when a width is set, because append_padded compares the count only
  // in that case.
  append_padded(out, body, cv.width < 0 ? 0 : char_count(body), cv, 0, false);
}

// A minus sign always wins; '+' beats ' ' when both flags are set.
std::string_view sign_of(bool negative, const Conversion& cv) {
  if (negative) return "-";
  if (cv.plus) return "+";
  if (cv.space) return " ";
  return "";
}

// The magnitude is taken in unsigned arithmetic so that negating the most negative Int128 does not
// overflow. Digits are written backwards from the end of the buffer. Example: %#x of 255 gives
// "0xff".
void append_int(std::string& out, Int128 v, const Conversion& cv) {
  const bool negative = v < 0;
  UInt128 mag = negative ? UInt128(0) - static_cast<UInt128>(v) : static_cast<UInt128>(v);
  unsigned base = 10;
  std::string_view prefix;
  bool upper = false;
  if (cv.type == 'o') {
    base = 8;
    if (cv.alt) prefix = "0o";
  } else if (cv.type == 'x' || cv.type == 'X') {
    base = 16;
    upper = cv.type == 'X';
    if (cv.alt) prefix = upper ? "0X" : "0x";
  }
  const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[48];  // 2^128 has 43 octal digits
  char* const end = digits + sizeof digits;
  char* first = end;
  // When the magnitude fits 64 bits, the cheaper 64-bit division gives the same digits.
  if (static_cast<std::uint64_t>(mag) == mag) {  // 64-bit division where the number allows
    std::uint64_t m = static_cast<std::uint64_t>(mag);
    do {
      *--first = alphabet[m % base];
      m /= base;
    } while (m != 0);
  } else {
    do {
      *--first = alphabet[static_cast<unsigned>(mag % base)];
      mag /= base;
    } while (mag != 0);
  }
  const auto count = static_cast<long long>(end - first);
  const std::string_view sign = sign_of(negative, cv);
  // The default precision of -1 always takes this path. The text buffer holds the digits plus at
  // most one sign byte and a two-byte prefix.
  if (cv.precision <= count) {     // no precision zeros: the body fits on the stack
    char text[sizeof digits + 3];  // and a sign and a two-character prefix
    char* p = text;
    for (char c : sign) *p++ = c;
    for (char c : prefix) *p++ = c;
    const std::size_t prefix_len = static_cast<std::size_t>(p - text);
    p = std::copy(first, end, p);
    const std::size_t size = static_cast<std::size_t>(p - text);
    append_padded(out, std::string_view(text, size), size, cv, prefix_len, true);
    return;
  }
  // Precision pads with zeros between the prefix and the digits: %#.5x of 255 has count 2, so
  // three zeros are added, giving "0x000ff".
  std::string body(sign);
  body += prefix;
  const std::size_t prefix_len = body.size();
  if (cv.precision > count) body.append(static_cast<std::size_t>(cv.precision - count), '0');
  body.append(first, end);
  append_padded(out, body, body.size(), cv, prefix_len, true);
}

void append_float(std::string& out, double d, const Conversion& cv) {
  // Precision defaults to 6 and is capped at 400.
  const int precision = static_cast<int>(cv.precision < 0 ? 6 : std::min(cv.precision, 400LL));
  // Plain %f and %F try fixed_text first. The C library path below is used when fixed_text returns
  // nullptr, or for '#', e, E, g and G.
  if ((cv.type == 'f' || cv.type == 'F') && !cv.alt) {
    char buf[kFixedTextMax + 1];  // and a sign flag
    if (char* first = fixed_text(d, precision, buf + sizeof buf)) {
      // fixed_text writes only a '-', so a '+' or ' ' flag is put into the spare byte before the
      // text.
      if (*first != '-' && (cv.plus || cv.space)) *--first = cv.plus ? '+' : ' ';
      const std::string_view body(first, static_cast<std::size_t>(buf + sizeof buf - first));
      // The sign length is passed as the prefix length so zero padding goes after it: %+08.2f of
      // 3.14159 gives "+0003.14".
      const bool sign = body[0] == '-' || body[0] == '+' || body[0] == ' ';
      append_padded(out, body, body.size(), cv, sign ? 1 : 0, true);
      return;
    }
  }
  // Width is left out of the printf spec so that padding follows the same rules as the other
  // conversions. Example: plus flag, precision 2, type 'e' gives "%+.2e".
  std::string f = "%";
  if (cv.plus) f += '+';
  if (cv.space) f += ' ';
  if (cv.alt) f += '#';
  f += '.';
  f += std::to_string(precision);
  f += cv.type;
  char stack[64];
  const korvel::text::CNumericScope c_numbers;  // a decimal point whatever the host's locale
  int n = std::snprintf(stack, sizeof stack, f.c_str(), d);
  std::string body;
  // snprintf returns the full length needed. If that does not fit the stack buffer, a string of
  // n+1 bytes takes the terminating NUL and is then trimmed. A negative n leaves the body empty.
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof stack) {
    body.assign(stack, static_cast<std::size_t>(n));
  } else if (n >= 0) {
    body.resize(static_cast<std::size_t>(n) + 1);
    std::snprintf(body.data(), body.size(), f.c_str(), d);
    body.resize(static_cast<std::size_t>(n));
  }
  const std::size_t sign_len =
      (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
  // Infinity and nan are not treated as numeric, so a zero flag pads them with spaces instead.
  append_padded(out, body, body.size(), cv, sign_len, std::isfinite(d));
}

// A negative precision means none was given and keeps the whole text. Otherwise the text is cut
// with text::first_chars.
std::string truncate_chars(std::string s, long long precision) {
  if (precision < 0) return s;
  return std::string(text::first_chars(s, static_cast<std::size_t>(precision)));
}

}  // namespace

// Writes d with exactly `precision` digits after the point, ending just before `end`, and returns
// where the text starts. It returns nullptr for a precision outside 0..19, for inf or nan, or when
// the scaled value exceeds 64 bits.
char* fixed_text(double d, int precision, char* end) noexcept {
  static constexpr auto kPow10 = [] {
    std::array<std::uint64_t, 20> powers{};
    std::uint64_t p = 1;
    for (std::uint64_t& power : powers) {
      power = p;
      p *= 10;
    }
    return powers;
  }();
  // kPow10 holds 10^0 through 10^19, the largest power of ten that fits in 64 bits.
  if (precision < 0 || precision > 19) return nullptr;
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int exp_bits = static_cast<int>((bits >> 52) & 0x7FF);
  if (exp_bits == 0x7FF) return nullptr;  // inf and nan
  const std::uint64_t frac = bits & ((std::uint64_t{1} << 52) - 1);
  // The double equals m·2^e exactly. Subnormals have no implicit leading bit and share the
  // smallest exponent.
  const std::uint64_t m = exp_bits == 0 ? frac : frac | (std::uint64_t{1} << 52);
  const int e = exp_bits == 0 ? -1074 : exp_bits - 1075;
  const UInt128 prod = static_cast<UInt128>(m) * kPow10[precision];  // below 2^117
  std::uint64_t q;
  if (e >= 0) {
    // For a non-negative exponent, the value is refused unless the shifted product still fits 64
    // bits.
    if (e >= 64 || (e > 0 && (prod >> (64 - e)) != 0) || (prod >> 64) != 0) return nullptr;
    q = static_cast<std::uint64_t>(prod << e);
  } else if (-e >= 118) {
    q = 0;  // below half a unit of the last digit: rounds to zero
  } else {
    // Round half to even on the dropped bits. For 0.5 at precision 0, rest equals half and whole
    // is 0 (even), so the result is "0". For 1.5, whole is 1 (odd), so it rounds to "2".
    const int shift = -e;
    UInt128 whole = prod >> shift;
    const UInt128 rest = prod & ((UInt128{1} << shift) - 1);
    const UInt128 half = UInt128{1} << (shift - 1);
    if (rest > half || (rest == half && (whole & 1) != 0)) ++whole;
    if ((whole >> 64) != 0) return nullptr;
    q = static_cast<std::uint64_t>(whole);
  }
  // Digits are written from the least significant one. The point goes in after `precision` digits,
  // and the loop runs until one digit precedes it. Example: q=5 with precision 2 gives "0.05".
  char* p = end;
  int digits = 0;
  do {
    if (digits == precision && precision > 0) *--p = '.';
    *--p = static_cast<char>('0' + q % 10);
    q /= 10;
    ++digits;
  } while (q != 0 || digits <= precision);
  // The sign comes from the sign bit, so -0.0 and small negatives that round to zero print as
  // "-0.00".
  if (negative) *--p = '-';
  return p;
}

Result<std::string> repr_of(const Value& v) {
  if (!v.is_string()) return v.to_display_checked();
  // The listing form quotes nested strings; borrow it for a lone string.
  std::string quoted;
  write_json_string(v.str(), quoted);
  return quoted;
}

// Copies the literal text of fmt and replaces each % spec with its formatted argument. When
// escape_args is set, an unsafe argument's text for s, r and a is HTML-escaped.
Result<std::string> percent_format(std::string_view fmt, std::span<const Value> args,
                                   const Kwargs& named, bool escape_args) {
  std::string out;
  // A short format usually gives a short text, which the string holds without an allocation.
  if (fmt.size() >= 16) out.reserve(fmt.size() + 16);
  std::size_t next_arg = 0;
  std::optional<Value> mapping_value;  // the named values as one map, built on first use
  auto whole_mapping = [&]() -> const Value& {
    if (!mapping_value) {
      MapEntries entries;
      for (const auto& [k, v] : named) entries.emplace_back(Value::from_string(k), v);
      mapping_value = Value::from_map(std::move(entries));
    }
    return *mapping_value;
  };
  // With named values, as Python does with a mapping: one plain conversion before any named one
  // formats the whole mapping; any other plain conversion finds no argument.
  bool mapping_used = false;
  // The next argument, read where it is; nullptr when there is none left.
  auto take = [&]() -> const Value* {
    if (!named.empty()) {
      if (mapping_used) return nullptr;
      mapping_used = true;
      return &whole_mapping();
    }
    // Positional arguments are used in order. next_arg is checked after the loop for leftovers.
    if (next_arg >= args.size()) return nullptr;
    return &args[next_arg++];
  };
  std::size_t i = 0;
  while (i < fmt.size()) {
    // The built size is checked before each chunk is appended, and once more after the loop for
    // the last appends.
    if (auto r = check_built_size("format", out.size()); !r) return std::unexpected(r.error());
    const std::size_t pct = fmt.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(fmt.substr(i));
      break;
    }
    out.append(fmt.substr(i, pct - i));
    i = pct + 1;
    // A lone '%' at the end of fmt is an error.
    if (i >= fmt.size()) return std::unexpected(format_error("incomplete format"));
    Conversion cv;
    const Value* keyed = nullptr;
    if (fmt[i] == '(') {
      // %(name)s: the name may hold balanced parentheses, as in Python.
      int depth = 1;
      // Scanning stops just past the matching ')', so the key ends at i-1: "%(a(b))s" reads key
      // "a(b)".
      const std::size_t start = ++i;
      while (i < fmt.size() && depth > 0) {
        if (fmt[i] == '(') ++depth;
        if (fmt[i] == ')') --depth;
        ++i;
      }
      if (depth > 0) return std::unexpected(format_error("incomplete format key"));
      const std::string_view key = fmt.substr(start, i - 1 - start);
      if (named.empty()) return std::unexpected(format_error("format requires a mapping"));
      const Value* found = find_kwarg(named, key);
      if (found == nullptr) {
        return std::unexpected(format_error("no value named '" + std::string(key) + "'"));
      }
      keyed = found;
      // After a keyed conversion, a plain conversion finds no argument.
      mapping_used = true;
    }
    // Flags may repeat and come in any order.
    for (; i < fmt.size(); ++i) {
      const char c = fmt[i];
      if (c == '-')
        cv.left = true;
      else if (c == '+')
        cv.plus = true;
      else if (c == ' ')
        cv.space = true;
      else if (c == '#')
        cv.alt = true;
      else if (c == '0')
        cv.zero = true;
      else
        break;
    }
    // A `*` width or precision, taken from the arguments (fmt[i] is the star).
    auto read_star = [&](long long& target, bool is_width) -> Result<void> {
      // A star consumes an argument through take(), just as a conversion does.
      ++i;
      const Value* v = take();
      if (v == nullptr) return std::unexpected(format_error("not enough arguments"));
      if (!v->is_int() && !v->is_bool()) return std::unexpected(format_error("* wants int"));
      auto n = count_arg("format", "*", *v);
      if (!n) return std::unexpected(n.error());
      target = *n;
      if (target > 100000000 || target < -100000000) {
        return std::unexpected(format_error("* width or precision too big"));
      }
      // A negative star width means left alignment: with arguments -5 and "ab", "%*s" gives "ab
      // ".
      if (is_width && target < 0) {  // a negative * width means left alignment
        cv.left = true;
        target = -target;
      }
      return {};
    };
    // Digits, none, or a star; the digits are read inline, which is the usual case, and only
    // a star or too many digits need a result that can fail.
    auto read_number = [&](long long& target, bool is_width) -> Result<void> {
      // Callers check number_follows first, so fmt[i] is in range here.
      if (fmt[i] == '*') return read_star(target, is_width);
      target = 0;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        target = target * 10 + (fmt[i] - '0');
        if (target > 100000000) return std::unexpected(format_error("width too big"));
        ++i;
      }
      return {};
    };
    auto plain_digit = [&] { return i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9'; };
    auto number_follows = [&] { return i < fmt.size() && (fmt[i] == '*' || plain_digit()); };
    if (number_follows()) {
      if (auto r = read_number(cv.width, true); !r) return std::unexpected(r.error());
    }
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      cv.precision = 0;
      // The shortcut handles a single digit followed by a non-digit, as in "%.2f". A '.' with no
      // digits, as in "%.f", leaves precision at 0.
      if (plain_digit() && i + 1 < fmt.size() && !(fmt[i + 1] >= '0' && fmt[i + 1] <= '9')) {
        cv.precision = fmt[i++] - '0';  // one digit, the usual precision
      } else if (number_follows()) {
        if (auto r = read_number(cv.precision, false); !r) return std::unexpected(r.error());
      }
      // A negative star precision counts as zero.
      if (cv.precision < 0) cv.precision = 0;
    }
    while (i < fmt.size() && (fmt[i] == 'h' || fmt[i] == 'l' || fmt[i] == 'L')) ++i;
    if (i >= fmt.size()) return std::unexpected(format_error("incomplete format"));
    cv.type = fmt[i++];
    // "%%" writes one '%' and consumes no argument.
    if (cv.type == '%') {
      out.push_back('%');
      continue;
    }
    // A keyed conversion uses its named value instead of taking the next argument.
    const Value* arg_ptr = keyed != nullptr ? keyed : take();
    if (arg_ptr == nullptr) return std::unexpected(format_error("not enough arguments"));
    const Value& arg = *arg_ptr;
    switch (cv.type) {
      case 's':
      case 'r':
      case 'a': {
        auto text_or = cv.type == 's' ? text_of(arg) : repr_of(arg);
        if (!text_or) return std::unexpected(text_or.error());
        std::string text = std::move(*text_or);
        if (escape_args && !arg.is_safe()) {
          std::string escaped;
          write_html_escaped(text, escaped);
          text = std::move(escaped);
        }
        append_padded_text(out, truncate_chars(std::move(text), cv.precision), cv);
        break;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        std::optional<Int128> n;
        // Booleans format as 0 or 1.
        if (arg.is_int() || arg.is_bool()) {
          n = arg.is_int() ? arg.as_int() : Int128(arg.as_bool());
        } else if (arg.is_float() && (cv.type == 'd' || cv.type == 'i' || cv.type == 'u')) {
          const double d = arg.as_float();
          if (!std::isfinite(d)) {
            return std::unexpected(
                format_error("cannot convert float " + arg.to_display() + " to integer"));
          }
          // Magnitudes from 1.7e38 up are refused, which keeps the cast within Int128's range of
          // about 1.7014e38.
          if (std::fabs(d) >= 1.7e38) return std::unexpected(format_error("integer overflow"));
          n = static_cast<Int128>(std::trunc(d));
        }
        if (!n) {
          return std::unexpected(
              format_error(std::string("%") + cv.type + " format: " +
                           (cv.type == 'o' || cv.type == 'x' || cv.type == 'X' ? "an integer"
                                                                               : "a real number") +
                           " is required, not " + std::string(kind_name(arg.kind()))));
        }
        if (cv.type == 'u') cv.type = 'd';
        append_int(out, *n, cv);
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G': {
        const std::optional<double> d = arg.to_float();
        // None and undefined are refused even when to_float returns a value for them.
        if (!d || arg.is_undefined() || arg.is_none()) {
          return std::unexpected(format_error(std::string("%") + cv.type +
                                              " format: a real number is required, not " +
                                              std::string(kind_name(arg.kind()))));
        }
        append_float(out, *d, cv);
        break;
      }
      case 'c': {
        std::string ch;
        if (arg.is_int() || arg.is_bool()) {
          const Int128 cp = arg.is_int() ? arg.as_int() : Int128(arg.as_bool());
          // Only Unicode scalar values are accepted: 0..0x10FFFF, excluding the surrogate range.
          if (cp < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return std::unexpected(format_error("%c arg not in range(0x110000)"));
          }
          text::append_utf8(static_cast<char32_t>(cp), ch);
        } else if (auto s = arg.as_str(); s && char_count(*s) == 1) {
          ch = std::string(*s);
        } else {
          return std::unexpected(format_error("%c requires an integer or a character"));
        }
        append_padded_text(out, ch, cv);
        break;
      }
      default: {
        // Name the whole character, not just its first byte.
        const std::size_t at = i - 1;
        // decode_at sizes the whole UTF-8 character, while the reported index is its byte offset.
        const std::string_view ch = fmt.substr(at, decode_at(fmt, at).size);
        return std::unexpected(format_error("unsupported format character '" + std::string(ch) +
                                            "' at index " + std::to_string(at)));
      }
    }
  }
  if (auto r = check_built_size("format", out.size()); !r) return std::unexpected(r.error());
  // Extra positional arguments are an error only when no named values are given: "%s"|format(1, 2)
  // fails here.
  if (named.empty() && next_arg < args.size()) {
    return std::unexpected(format_error("not all arguments converted during string formatting"));
  }
  return out;
}

}  // namespace korvel::engine::builtins::detail
