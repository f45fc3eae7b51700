// korvel::engine value operations — binary_op, negate, concat, compare, total_order, contains:
// Python's semantics for the template language, on 128-bit integers with overflow detected.
#include "korvel/engine/value_ops.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "korvel/engine/object.hpp"
#include "korvel/engine/value_heap.hpp"

namespace korvel::engine {

// Each checked helper lets the compiler builtin compute the wrapped result and report overflow.
// The optional is empty exactly when the true result does not fit in Int128, so int_op and negate
// can raise an error instead of returning a wrapped number.
std::optional<Int128> checked_add(Int128 a, Int128 b) noexcept {
  Int128 r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

std::optional<Int128> checked_sub(Int128 a, Int128 b) noexcept {
  Int128 r;
  if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
  return r;
}

std::optional<Int128> checked_mul(Int128 a, Int128 b) noexcept {
  Int128 r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

namespace {

const char* op_symbol(BinaryOp op) {
  switch (op) {
    case BinaryOp::Add:
      return "+";
    case BinaryOp::Sub:
      return "-";
    case BinaryOp::Mul:
      return "*";
    case BinaryOp::Div:
      return "/";
    case BinaryOp::FloorDiv:
      return "//";
    case BinaryOp::Mod:
      return "%";
    case BinaryOp::Pow:
      return "**";
  }
  return "?";
}

// Builds a message such as "unsupported operand types for +: <kind> and <kind>" from op_symbol and
// kind_name, for every operand pair binary_op does not handle.
std::unexpected<Error> unsupported(BinaryOp op, const Value& a, const Value& b) {
  std::string d = "unsupported operand types for ";
  d += op_symbol(op);
  d += ": ";
  d += kind_name(a.kind());
  d += " and ";
  d += kind_name(b.kind());
  return fail(ErrorKind::InvalidOperation, std::move(d));
}

std::unexpected<Error> overflow() { return fail(ErrorKind::InvalidOperation, "integer overflow"); }

bool integral(const Value& v) { return v.is_int() || v.is_bool(); }

// Integer arithmetic for binary_op once both sides are int or bool. Add, Sub, Mul and non-negative
// Pow stay integral and turn overflow into an error, while Div always gives a float.
Result<Value> int_op(BinaryOp op, Int128 a, Int128 b) {
  switch (op) {
    case BinaryOp::Add:
      if (auto r = checked_add(a, b)) return Value::from_int(*r);
      return overflow();
    case BinaryOp::Sub:
      if (auto r = checked_sub(a, b)) return Value::from_int(*r);
      return overflow();
    case BinaryOp::Mul:
      if (auto r = checked_mul(a, b)) return Value::from_int(*r);
      return overflow();
    case BinaryOp::Div:
      if (b == 0) return fail(ErrorKind::InvalidOperation, "division by zero");
      // Both operands become doubles before dividing, so quotients of integers beyond 2^53 are
      // rounded.
      return Value::from_float(static_cast<double>(a) / static_cast<double>(b));
    case BinaryOp::FloorDiv:
    case BinaryOp::Mod: {
      if (b == 0) {
        return fail(ErrorKind::InvalidOperation,
                    op == BinaryOp::Mod ? "modulo by zero" : "division by zero");
      }
      // The one quotient that does not fit: the smallest integer divided by -1.
      if (b == -1 && a == kInt128Min) {
        // Mathematically kInt128Min % -1 is 0, so that is returned directly; computing it in C++
        // would overflow like the quotient does.
        if (op == BinaryOp::Mod) return Value::from_int(0);
        return overflow();
      }
      // C++ truncates toward zero, so Python's floor result is rebuilt from it. For -7 // 2, q =
      // -3 and r = -1; r is nonzero and its sign differs from b, so q becomes -4 and r becomes 1.
      Int128 q = a / b, r = a % b;
      if (r != 0 && ((r < 0) != (b < 0))) {
        q -= 1;
        r += b;
      }
      return Value::from_int(op == BinaryOp::FloorDiv ? q : r);
    }
    // A negative exponent yields a float, as in Python. Otherwise square-and-multiply runs over
    // the exponent's bits. For 3 ** 5: result 3 and base 9, then base 81, then result 243.
    case BinaryOp::Pow: {
      if (b < 0) {
        if (a == 0) {
          return fail(ErrorKind::InvalidOperation, "zero cannot be raised to a negative power");
        }
        return Value::from_float(std::pow(static_cast<double>(a), static_cast<double>(b)));
      }
      Int128 result = 1, base = a;
      Int128 e = b;
      while (e > 0) {
        if (e & 1) {
          auto r = checked_mul(result, base);
          if (!r) return overflow();
          result = *r;
        }
        e >>= 1;
        // Squaring only while bits remain avoids a false overflow. For 2 ** 126 the last square
        // needed is 2^64, and squaring it once more would overflow although the answer fits.
        if (e > 0) {
          auto sq = checked_mul(base, base);
          if (!sq) return overflow();
          base = *sq;
        }
      }
      return Value::from_int(result);
    }
  }
  // Reached only for a BinaryOp value outside its enumerators.
  return overflow();
}

// Float arithmetic for binary_op when either side is a float. There are no overflow checks: IEEE
// results such as inf or nan are returned as values, and only zero divisors and a zero base with a
// negative exponent fail.
Result<Value> float_op(BinaryOp op, double a, double b) {
  switch (op) {
    case BinaryOp::Add:
      return Value::from_float(a + b);
    case BinaryOp::Sub:
      return Value::from_float(a - b);
    case BinaryOp::Mul:
      return Value::from_float(a * b);
    case BinaryOp::Div:
      if (b == 0) return fail(ErrorKind::InvalidOperation, "division by zero");
      return Value::from_float(a / b);
    case BinaryOp::FloorDiv:
      if (b == 0) return fail(ErrorKind::InvalidOperation, "division by zero");
      {
        // Python's float floor division (divmod-based, so 1 // 0.1 is 9.0, not 10.0).
        double mod = std::fmod(a, b);
        // a - mod is close to an exact multiple of b, and div is then rounded to the nearest
        // integer, which absorbs error from the division. For -7.0 // 2.0, mod = -1 and div = -3;
        // mod's sign differs from b, so div becomes -4.
        double div = (a - mod) / b;
        if (mod != 0 && ((b < 0) != (mod < 0))) div -= 1.0;
        double floordiv;
        if (div != 0) {
          floordiv = std::floor(div);
          if (div - floordiv > 0.5) floordiv += 1.0;
        } else {
          // A zero quotient takes the sign of a / b, so -1.0 // 5.0 cannot give 0.0 where -0.0 is
          // due.
          floordiv = std::copysign(0.0, a / b);
        }
        return Value::from_float(floordiv);
      }
    case BinaryOp::Mod: {
      if (b == 0) return fail(ErrorKind::InvalidOperation, "modulo by zero");
      double r = std::fmod(a, b);
      // fmod keeps the dividend's sign and Python keeps the divisor's. For -7.0 % 2.0, fmod gives
      // -1 and adding b gives 1.
      if (r != 0 && ((r < 0) != (b < 0))) r += b;
      // As in Python, a zero remainder takes the sign of the divisor.
      if (r == 0) r = std::copysign(0.0, b);
      return Value::from_float(r);
    }
    case BinaryOp::Pow:
      if (a == 0 && b < 0) {
        return fail(ErrorKind::InvalidOperation, "zero cannot be raised to a negative power");
      }
      return Value::from_float(std::pow(a, b));
  }
  return Value::from_float(0);
}

// Repeats a string or sequence count times, as binary_op's Mul case dispatches. A negative count
// gives an empty result. The string repeat keeps the source string's safe mark.
Result<Value> repeat(const Value& seq_or_str, const Value& count) {
  Int128 n = *count.to_int();
  if (n < 0) n = 0;
  if (seq_or_str.is_string()) {
    const std::string_view s = seq_or_str.str();
    // The limit is divided by the length rather than multiplying n by it, so the size check itself
    // cannot overflow.
    if (!s.empty() && n > static_cast<Int128>(kMaxRepeatBytes / s.size())) {
      return fail(ErrorKind::InvalidOperation, "repeated string too long");
    }
    std::string out;
    out.reserve(s.size() * static_cast<std::size_t>(n));
    for (Int128 i = 0; i < n; ++i) out += s;
    return Value::string_with_mark(std::move(out), seq_or_str.is_safe());
  }
  const std::size_t len = seq_or_str.seq_len();
  if (len != 0 && n > static_cast<Int128>(kMaxRepeatItems / len)) {
    return fail(ErrorKind::InvalidOperation, "repeated sequence too long");
  }
  std::vector<Value> out;
  out.reserve(len * static_cast<std::size_t>(n));
  for (Int128 i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < len; ++j) out.push_back(seq_or_str.seq_at(j));
  }
  return Value::from_seq(std::move(out));
}

}  // namespace

// Numbers are tried first, with bools counting as integers, so True + True is the integer 2 and
// any float operand sends the pair to float_op. Then Add handles concatenation and Mul handles
// repetition, with the count on either side. All other pairs fail.
Result<Value> binary_op(BinaryOp op, const Value& a, const Value& b) {
  const bool na = a.is_number() || a.is_bool(), nb = b.is_number() || b.is_bool();
  if (na && nb) {
    if (integral(a) && integral(b)) return int_op(op, *a.to_int(), *b.to_int());
    return float_op(op, *a.to_float(), *b.to_float());
  }
  if (op == BinaryOp::Add) {
    if (a.is_string() && b.is_string()) {
      // The length is checked before allocating. The joined string is safe only when both parts
      // are safe.
      if (a.str().size() + b.str().size() > kMaxDisplayBytes) {
        return fail(ErrorKind::InvalidOperation, "string too long");
      }
      std::string out;
      out.reserve(a.str().size() + b.str().size());
      out += a.str();
      out += b.str();
      return Value::string_with_mark(std::move(out), a.is_safe() && b.is_safe());
    }
    if (a.is_seq() && b.is_seq()) {
      if (a.seq_len() + b.seq_len() > kMaxRepeatItems) {
        return fail(ErrorKind::InvalidOperation, "sequence too long");
      }
      std::vector<Value> out;
      out.reserve(a.seq_len() + b.seq_len());
      for (std::size_t i = 0; i < a.seq_len(); ++i) out.push_back(a.seq_at(i));
      for (std::size_t i = 0; i < b.seq_len(); ++i) out.push_back(b.seq_at(i));
      return Value::from_seq(std::move(out));
    }
    if (a.is_bytes() && b.is_bytes()) {
      if (a.str().size() + b.str().size() > kMaxDisplayBytes) {
        return fail(ErrorKind::InvalidOperation, "bytes too long");
      }
      return Value::from_bytes(std::string(a.str()) + std::string(b.str()));
    }
  }
  if (op == BinaryOp::Mul) {
    // The repeat count may be a bool, so "ab" * True gives "ab".
    if ((a.is_string() || a.is_seq()) && integral(b)) return repeat(a, b);
    if ((b.is_string() || b.is_seq()) && integral(a)) return repeat(b, a);
  }
  return unsupported(op, a, b);
}

Result<Value> negate(const Value& a) {
  if (a.is_float()) return Value::from_float(-a.as_float());
  if (integral(a)) {
    // Negation is computed as 0 - x through checked_sub, so negating kInt128Min reports overflow,
    // and -True gives the integer -1.
    if (auto r = checked_sub(0, *a.to_int())) return Value::from_int(*r);
    return overflow();
  }
  return fail(ErrorKind::InvalidOperation,
              std::string("bad operand type for unary -: ") + std::string(kind_name(a.kind())));
}

Result<Value> unary_plus(const Value& a) {
  if (a.is_float()) return a;
  // A bool becomes an int here, so +True is 1, while a float is returned unchanged.
  if (integral(a)) return Value::from_int(*a.to_int());
  return fail(ErrorKind::InvalidOperation,
              std::string("bad operand type for unary +: ") + std::string(kind_name(a.kind())));
}

// Both display forms are written into one buffer. The second write is given only the room left
// under kMaxDisplayBytes. A failure of the first write passes its own error through, while a
// failure of the second becomes "string too long".
Result<Value> concat(const Value& a, const Value& b) {
  std::string out;
  if (auto r = a.write_display_checked(out); !r) return std::unexpected(r.error());
  if (auto r = b.write_display_checked(out, kMaxDisplayBytes - out.size()); !r) {
    return fail(ErrorKind::InvalidOperation, "string too long");
  }
  return Value::string_with_mark(std::move(out), a.is_safe() && b.is_safe());
}

Result<bool> contains(const Value& container, const Value& item) {
  switch (container.kind()) {
    case ValueKind::String:
      if (!item.is_string()) {
        return fail(ErrorKind::InvalidOperation,
                    "'in <string>' requires a string as left operand, not " +
                        std::string(kind_name(item.kind())));
      }
      return container.str().find(item.str()) != std::string_view::npos;
    case ValueKind::Bytes:
      if (item.is_bytes()) return container.str().find(item.str()) != std::string_view::npos;
      // An integer item is compared with each byte read as unsigned char, so values 0 to 255 can
      // match and negative integers never do.
      if (auto i = item.to_int(); i && item.is_int()) {
        for (unsigned char c : container.str()) {
          if (c == *i) return true;
        }
        return false;
      }
      return fail(ErrorKind::InvalidOperation, "'in <bytes>' requires bytes or an integer");
    case ValueKind::Seq: {
      // Heap sequences are scanned through their item vector directly; other representations go
      // through seq_at.
      if (const auto* heap = ValueAccess::heap_seq(container)) {
        for (const auto& v : heap->items) {
          if (v == item) return true;
        }
        return false;
      }
      const std::size_t n = container.seq_len();
      for (std::size_t i = 0; i < n; ++i) {
        if (container.seq_at(i) == item) return true;
      }
      return false;
    }
    case ValueKind::Map:
      return !container.get_item(item).is_undefined();
    case ValueKind::Undefined:
      return false;
    case ValueKind::Object:
      // An object that cannot be iterated breaks out of the switch and fails like other
      // non-container kinds.
      if (auto items = container.as_object()->iterate()) {
        for (const auto& v : *items) {
          if (v == item) return true;
        }
        return false;
      }
      break;
    default:
      break;
  }
  return fail(ErrorKind::InvalidOperation,
              "argument of type " + std::string(kind_name(container.kind())) + " is not iterable");
}

// Expects result to hold a string or bytes value, as bounded_filter_result checks before calling.
// The result is let through when any string or bytes argument, positional or keyword, is at least
// as long as it.
Result<Value> check_long_filter_result(std::string_view filter, std::span<const Value> args,
                                       const Kwargs& kwargs, Result<Value> result) {
  const auto given = [&](const Value& v) {
    return (v.is_string() || v.is_bytes()) && v.str().size() >= result->str().size();
  };
  if (std::any_of(args.begin(), args.end(), given) ||
      std::any_of(kwargs.begin(), kwargs.end(), [&](const auto& kv) { return given(kv.second); })) {
    return result;
  }
  return fail(ErrorKind::InvalidOperation, std::string(filter) + "(): result too large");
}

}  // namespace korvel::engine
