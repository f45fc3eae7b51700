// korvel::text::parse_float — a decimal floating-point number read from text the same way on every
// host: through std::from_chars where the standard library has it for double, otherwise through
// strtod under the "C" locale (never the host's, whose decimal point may be a comma).
#pragma once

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

}  // namespace korvel::text
