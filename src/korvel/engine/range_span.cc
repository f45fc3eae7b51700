// range_span: range's arguments checked and its items counted, without building them.
#include "korvel/engine/range_span.hpp"

#include <string>

#include "korvel/engine/limits.hpp"

namespace korvel::engine {

// Arguments are read as integers, then arranged by how many there are, then counted; no item is
// built, and any error returns before counting. Keyword arguments are refused outright.
Result<RangeSpan> range_span(std::span<const Value> args, const Kwargs& kwargs) {
  if (!kwargs.empty()) {
    return fail(ErrorKind::TooManyArguments, "range() takes no keyword arguments");
  }
  if (args.empty()) return fail(ErrorKind::MissingArgument, "range() expects 1 to 3 arguments");
  if (args.size() > 3) {
    return fail(ErrorKind::TooManyArguments, "range() expects at most 3 arguments");
  }
  // Booleans are taken as 0 and 1; any other non-integer is refused, naming the argument by its
  // position: start, stop or step.
  Int128 n[3];
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Value& v = args[i];
    if (v.is_int()) {
      n[i] = v.as_int();
    } else if (v.is_bool()) {
      n[i] = v.as_bool() ? 1 : 0;
    } else {
      return fail(ErrorKind::InvalidOperation, std::string("range(): ") +
                                                   (i == 0   ? "start"
                                                    : i == 1 ? "stop"
                                                             : "step") +
                                                   " must be an integer, not " +
                                                   std::string(kind_name(v.kind())));
    }
  }
  // With one argument it is the stop, so range(4) is start 0, stop 4, step 1.
  Int128 start = 0, stop, step = 1;
  if (args.size() == 1) {
    stop = n[0];
  } else {
    start = n[0];
    stop = n[1];
    if (args.size() == 3) step = n[2];
  }
  if (step == 0) return fail(ErrorKind::InvalidOperation, "range() step must not be zero");
  // Item count without overflow: the span is computed in unsigned arithmetic.
  UInt128 count = 0;
  // A step pointing away from stop, or start equal to stop, leaves the count at 0, e.g. range(5,
  // 2).
  if (step > 0 && start < stop) {
    const UInt128 span = static_cast<UInt128>(stop) - static_cast<UInt128>(start);
    // Ceiling of span over step: range(0, 10, 3) has span 10, 9 / 3 + 1 = 4 items: 0, 3, 6, 9.
    count = (span - 1) / static_cast<UInt128>(step) + 1;
  } else if (step < 0 && start > stop) {
    const UInt128 span = static_cast<UInt128>(start) - static_cast<UInt128>(stop);
    // Negating in unsigned arithmetic gives the step's magnitude even for the most negative step:
    // range(10, 0, -4) has span 10, 9 / 4 + 1 = 3 items: 10, 6, 2.
    count = (span - 1) / (UInt128(0) - static_cast<UInt128>(step)) + 1;
  }
  // Compared while still 128 bits wide, so the later narrowing to size_t keeps every bit.
  if (count > static_cast<UInt128>(detail::kMaxRangeItems)) {
    return fail(ErrorKind::InvalidOperation, "range() of more than 100000 items is refused");
  }
  return RangeSpan{start, step, static_cast<std::size_t>(count)};
}

}  // namespace korvel::engine
