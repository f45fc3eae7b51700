// Internal: printf-style formatting as Python's `text % values` does it, behind the `format`
// filter. Entry points: percent_format(), and fixed_text() for %f's digits.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "korvel/engine/error.hpp"
#include "korvel/engine/function.hpp"
#include "korvel/engine/value.hpp"

namespace korvel::engine::builtins::detail {

// Formats `fmt` with positional `args`, or — when `named` is not empty — with the named values
// for "%(name)s" conversions (a plain conversion then formats the whole mapping, as Python does).
// With `escape_args`, %s and %r insert HTML-escaped text unless the argument is a safe string
// (a safe format string escapes what it takes in). Conversions: d i u o x X e E f F g G c s r a %,
// with the flags - + space # 0, a width and a precision (either may be *).
Result<std::string> percent_format(std::string_view fmt, std::span<const Value> args,
                                   const Kwargs& named, bool escape_args);

// %.Nf straight from the binary value, for the common precisions and magnitudes: a finite d is
// m·2^e exactly, so d·10^N = m·10^N·2^e is a 128-bit product shifted by e, and the bits shifted
// out decide the rounding (ties to even, as printf and Python round the exact value). The digits
// are those printf gives, without its format parsing and locale lookups. Writes the text, sign
// included (at most kFixedTextMax bytes), to end just before `end` and returns where it starts;
// nullptr when the value or precision is out of this path's range (the digits must fit 64 bits).
inline constexpr std::size_t kFixedTextMax = 22;  // sign, 20 digits, point
char* fixed_text(double d, int precision, char* end) noexcept;

// Python's repr in this engine's terms: strings in double quotes, other values in display form.
// Fails like the display form when the value is too large to display.
Result<std::string> repr_of(const Value& v);

}  // namespace korvel::engine::builtins::detail
