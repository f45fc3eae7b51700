// korvel::engine::RangeSpan — the integers range(args...) yields, described rather than built, and
// range_span, range's argument checks. Part of the engine's core so that a for loop over a range
// walks it without the core depending on the built-ins; the built-in range function uses it too.
#pragma once

#include <cstddef>
#include <span>

#include "korvel/engine/error.hpp"
#include "korvel/engine/function.hpp"
#include "korvel/engine/value.hpp"

namespace korvel::engine {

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
// range's argument checks and bound, with range's own errors (the built-in range and a for loop
// over range(...) share them).
Result<RangeSpan> range_span(std::span<const Value> args, const Kwargs& kwargs);

}  // namespace korvel::engine
