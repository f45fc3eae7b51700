// korvel::engine::builtins — the built-in filters, tests and functions (range, namespace, upper,
// join, ...). The Environment constructor fills its tables through these three entry points.
#pragma once

#include <cstddef>
#include <span>

#include "korvel/engine/function.hpp"
#include "korvel/engine/value.hpp"

namespace korvel::engine::builtins {

void register_filters(FilterTable& filters);
void register_tests(TestTable& tests);
void register_functions(FunctionTable& functions);

// The integers range(args...) yields, described rather than built: a for loop over a range walks
// them without holding them all.
struct RangeSpan {
  Int128 start = 0;
  Int128 step = 1;
  std::size_t count = 0;
  // Item i < count. Unsigned arithmetic: the offset of an item may pass the 128-bit range even
  // where the item itself lies between start and stop.
  Value at(std::size_t i) const noexcept {
    return Value::from_int(static_cast<Int128>(
        static_cast<UInt128>(start) + static_cast<UInt128>(i) * static_cast<UInt128>(step)));
  }
};
// range's argument checks and bound, with range's own errors.
Result<RangeSpan> range_span(std::span<const Value> args, const Kwargs& kwargs);

}  // namespace korvel::engine::builtins
