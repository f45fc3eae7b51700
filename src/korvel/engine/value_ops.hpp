// korvel::engine value operations — the arithmetic, comparison, membership and concatenation
// semantics of the language (Python's, with 128-bit integers whose overflow is an error). The
// evaluator and the built-in filters (sum, max, min, sort...) share them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "korvel/engine/error.hpp"
#include "korvel/engine/function.hpp"
#include "korvel/engine/limits.hpp"
#include "korvel/engine/value.hpp"
#include "korvel/engine/value_compare.hpp"

namespace korvel::engine {

enum class BinaryOp : std::uint8_t { Add, Sub, Mul, Div, FloorDiv, Mod, Pow };

// `a op b` with Python semantics: bools count as integers; int op int stays integer (overflow is
// an InvalidOperation error, never a wrong number) except `/`; string + string concatenates;
// string/sequence * integer repeats (bounded in size); sequence + sequence concatenates. Division
// or modulo by zero is an InvalidOperation error.
Result<Value> binary_op(BinaryOp op, const Value& a, const Value& b);

// `-a` and `+a`.
Result<Value> negate(const Value& a);
Result<Value> unary_plus(const Value& a);

// `a ~ b`: display forms joined; safe only when both sides are safe strings. Fails with
// InvalidOperation past kMaxDisplayBytes.
Result<Value> concat(const Value& a, const Value& b);

// `item in container`: substring, sequence element, map key. Undefined container yields false;
// other kinds fail with InvalidOperation.
Result<bool> contains(const Value& container, const Value& item);

// Checked 128-bit integer arithmetic: nullopt on overflow.
std::optional<Int128> checked_add(Int128 a, Int128 b) noexcept;
std::optional<Int128> checked_sub(Int128 a, Int128 b) noexcept;
std::optional<Int128> checked_mul(Int128 a, Int128 b) noexcept;

// The failure of bounded_filter_result, out of line so that the check inlines: fails unless some
// text among the arguments is at least as long as the result.
Result<Value> check_long_filter_result(std::string_view filter, std::span<const Value> args,
                                       const Kwargs& kwargs, Result<Value> result);

// What a filter returned, unless it is text past kMaxRepeatBytes that is longer than every text
// the filter was given: no filter, built-in or added, can then grow text without bound however
// often a template applies it, while a long text of the context passes through unchanged.
inline Result<Value> bounded_filter_result(std::string_view filter, std::span<const Value> args,
                                           const Kwargs& kwargs, Result<Value> result) {
  if (!result || !(result->is_string() || result->is_bytes()) ||
      result->str().size() <= kMaxRepeatBytes) [[likely]] {
    return result;
  }
  return check_long_filter_result(filter, args, kwargs, std::move(result));
}

}  // namespace korvel::engine
