// korvel::engine value text: numbers as text, the display form of values (what `{{ x }}` and
// `string` show, Python's str and repr) and their JSON text (`tojson`).
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "korvel/engine/object.hpp"
#include "korvel/engine/output.hpp"
#include "korvel/engine/value.hpp"
#include "korvel/engine/value_heap.hpp"
#include "korvel/engine/value_ops.hpp"
#include "korvel/json/writer.hpp"
#include "korvel/text/float_text.hpp"
#include "korvel/text/utf8.hpp"

namespace korvel::engine {

// ---------------------------------------------------------------- numbers as text

void write_int(Int128 i, std::string& out) {
  if (i >= INT64_MIN && i <= INT64_MAX) {
    // The common case without 128-bit division: two digits a step from the end, no length pass.
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    const auto v = static_cast<std::int64_t>(i);
    // Negating in unsigned arithmetic keeps INT64_MIN valid: its magnitude 9223372036854775808
    // does not fit in int64, but 0 minus the cast value wraps to exactly that number in uint64.
    std::uint64_t u = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    // Twenty bytes hold the longest case, the 19 digits of INT64_MIN's magnitude plus the minus
    // sign.
    char buf[20];
    char* const end = buf + sizeof buf;
    char* p = end;
    // Each turn writes the last two digits from the pair table at offset 2 × (u % 100): for u =
    // 1234 it writes "34" and leaves 12, which the branch below writes as "12".
    while (u >= 100) {
      p -= 2;
      std::memcpy(p, kPairs + (u % 100) * 2, 2);
      u /= 100;
    }
    // The remainder is 0 to 99 here: 10 to 99 take one table pair, 0 to 9 a single character, so
    // zero comes out as "0".
    if (u >= 10) {
      p -= 2;
      std::memcpy(p, kPairs + u * 2, 2);
    } else {
      *--p = static_cast<char>('0' + u);
    }
    if (v < 0) *--p = '-';
    append_text(out, std::string_view(p, static_cast<std::size_t>(end - p)));
    return;
  }
  // Reached only by values outside int64; 48 bytes hold the 39 digits of the largest 128-bit
  // magnitude plus a sign.
  char buf[48];
  char* end = buf + sizeof buf;
  char* p = end;
  const bool negative = i < 0;
  // The same unsigned negation as above, so the most negative Int128 keeps its full magnitude.
  UInt128 u = negative ? UInt128(0) - static_cast<UInt128>(i) : static_cast<UInt128>(i);
  do {
    *--p = static_cast<char>('0' + static_cast<int>(u % 10));
    u /= 10;
  } while (u != 0);
  if (negative) *--p = '-';
  out.append(p, end);
}

std::string int_to_string(Int128 i) {
  std::string s;
  write_int(i, s);
  return s;
}

void write_float_display(double d, std::string& out) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  // NaN and the infinities are spelled out here and never reach ShortestDecimal.
  if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
    return;
  }
  // The shortest digits that read back as `d`, laid out in plain notation: the fixed form of
  // to_chars would print the exact binary expansion of large numbers instead.
  const text::ShortestDecimal decimal(d);
  decimal.append_plain(out);
  // The plain layout of an integral value has no point, so ".0" keeps it reading as a float: 3.0
  // shows as "3.0", not "3".
  if (decimal.integral()) out += ".0";
}

// Both callers in this file pass only finite values. An exponent from -5 through 15 gives plain
// digits; anything outside it gives scientific notation.
void write_float_json(double d, std::string& out) {
  const text::ShortestDecimal decimal(d);
  const int exponent = decimal.exponent();
  if (exponent >= -5 && exponent <= 15) {
    decimal.append_plain(out);
    if (decimal.integral()) out += ".0";
    return;
  }
  const std::string_view sci = decimal.scientific();
  // Only the mantissa before 'e' is kept from scientific(). The exponent is rebuilt here with an
  // explicit sign and no padding, so an exponent of 20 ends in "e+20" and -7 in "e-7".
  out.append(sci.substr(0, sci.find('e')));
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  out += std::to_string(exponent < 0 ? -exponent : exponent);
}

// One JSON string escaping for the whole library: the JSON writer's.
void write_json_string(std::string_view s, std::string& out) { json::write_string(s, out); }

// ---------------------------------------------------------------- display form

namespace {
// Where a display form is written and how far it may grow.
struct DisplaySink {
  std::string& out;
  std::size_t limit;
  bool overflow = false;
  // Latches: once out has passed limit, overflow stays true. The limit is tested only between
  // pieces, so out can run past it by the piece just written, and callers trim or reject
  // afterwards.
  bool full() {
    if (out.size() > limit) overflow = true;
    return overflow;
  }
};

// nested picks the inner form of a value: strings and bytes quoted as JSON strings, and Undefined
// shown as "undefined"; at the top level strings print raw and Undefined prints nothing.
void write_display_at(const Value& v, DisplaySink& sink, int depth, bool nested);

void write_nested(const Value& v, DisplaySink& sink, int depth) {
  write_display_at(v, sink, depth + 1, true);
}

void write_display_at(const Value& v, DisplaySink& sink, int depth, bool nested) {
  if (sink.full()) return;
  std::string& out = sink.out;
  switch (v.kind()) {
    case ValueKind::Undefined:
      if (nested) out += "undefined";
      return;
    case ValueKind::None:
      out += "none";
      return;
    case ValueKind::Bool:
      out += v.as_bool() ? "true" : "false";
      return;
    case ValueKind::Int:
      write_int(v.as_int(), out);
      return;
    case ValueKind::Float:
      write_float_display(v.as_float(), out);
      return;
    case ValueKind::String:
      if (nested) {
        write_json_string(v.str(), out);
      } else {
        out += v.str();
      }
      return;
    case ValueKind::Bytes:
      if (nested) {
        write_json_string(text::lossy_utf8(v.str()), out);
      } else {
        out += text::lossy_utf8(v.str());
      }
      return;
    case ValueKind::Seq: {
      // Too deep a sequence is abbreviated rather than failing, unlike the JSON writer, which
      // rejects it.
      if (depth >= detail::kMaxValueDepth) {
        out += "[...]";
        return;
      }
      out += '[';
      const std::size_t n = v.seq_len();
      // The loop stops at the first full() and drops the remaining elements. The closing bracket
      // is still written.
      for (std::size_t i = 0; i < n && !sink.full(); ++i) {
        if (i) out += ", ";
        write_nested(v.seq_at(i), sink, depth);
      }
      out += ']';
      return;
    }
    case ValueKind::Map: {
      if (depth >= detail::kMaxValueDepth) {
        out += "{...}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [k, val] : v.map_entries()) {
        if (sink.full()) break;
        if (!first) out += ", ";
        first = false;
        write_nested(k, sink, depth);
        out += ": ";
        write_nested(val, sink, depth);
      }
      out += '}';
      return;
    }
    case ValueKind::Object:
      // An object writes its own display form straight into out, bypassing the sink, so its length
      // is seen only by later full() calls and write_display_checked's final size test.
      v.as_object()->write_display(out);
      return;
  }
}

// ---------------------------------------------------------------- JSON text

Result<void> write_json_at(const Value& v, std::string& out, int depth, std::size_t limit);

// JSON keys must be strings, so integer, bool and finite float keys are written as quoted text:
// key 7 becomes "\"7\"". NaN, infinities and every other kind fail instead.
Result<void> write_json_key(const Value& k, std::string& out) {
  switch (k.kind()) {
    case ValueKind::String:
      write_json_string(k.str(), out);
      return {};
    case ValueKind::Int:
      out += '"';
      write_int(k.as_int(), out);
      out += '"';
      return {};
    case ValueKind::Bool:
      out += k.as_bool() ? "\"true\"" : "\"false\"";
      return {};
    case ValueKind::Float:
      if (std::isfinite(k.as_float())) {
        out += '"';
        write_float_json(k.as_float(), out);
        out += '"';
        return {};
      }
      return fail(ErrorKind::BadSerialization, "map key is not a finite number");
    default:
      return fail(ErrorKind::BadSerialization,
                  std::string(kind_name(k.kind())) + " cannot be a JSON object key");
  }
}

Result<void> write_json_at(const Value& v, std::string& out, int depth, std::size_t limit) {
  // Deep nesting is an error here, not an abbreviation as in the display form.
  if (depth > detail::kMaxValueDepth) {
    return fail(ErrorKind::BadSerialization, "value nested too deeply");
  }
  // Size is tested on entry to each value. Text written after the last test is caught by
  // write_json's final check.
  if (out.size() > limit) return fail(ErrorKind::BadSerialization, "value too large");
  switch (v.kind()) {
    case ValueKind::Undefined:
    case ValueKind::None:
      out += "null";
      return {};
    case ValueKind::Bool:
      out += v.as_bool() ? "true" : "false";
      return {};
    case ValueKind::Int:
      write_int(v.as_int(), out);
      return {};
    case ValueKind::Float:
      // JSON has no NaN or infinity, so non-finite floats become null rather than an error, unlike
      // the same floats as keys.
      if (std::isfinite(v.as_float())) {
        write_float_json(v.as_float(), out);
      } else {
        out += "null";
      }
      return {};
    case ValueKind::String:
      write_json_string(v.str(), out);
      return {};
    case ValueKind::Bytes: {
      // Bytes become an array of their unsigned values, 0 to 255: the bytes "AB" give [65,66].
      out += '[';
      bool first = true;
      for (unsigned char c : v.str()) {
        if (!first) out += ',';
        first = false;
        out += std::to_string(c);
      }
      out += ']';
      return {};
    }
    case ValueKind::Seq: {
      out += '[';
      const std::size_t n = v.seq_len();
      for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ',';
        if (auto r = write_json_at(v.seq_at(i), out, depth + 1, limit); !r) return r;
      }
      out += ']';
      return {};
    }
    case ValueKind::Map: {
      out += '{';
      bool first = true;
      for (const auto& [k, val] : v.map_entries()) {
        if (!first) out += ',';
        first = false;
        if (auto r = write_json_key(k, out); !r) return r;
        out += ':';
        if (auto r = write_json_at(val, out, depth + 1, limit); !r) return r;
      }
      out += '}';
      return {};
    }
    case ValueKind::Object:
      return fail(ErrorKind::BadSerialization,
                  std::string(v.as_object()->type_name()) + " cannot be written as JSON");
  }
  return {};
}
}  // namespace

void Value::write_display(std::string& out) const {
  if (kind() == ValueKind::Int) return write_int(as_int(), out);  // the common case, unbounded
  // The limit counts from out's current size, so text already in out does not use up the budget.
  DisplaySink sink{out, out.size() + kMaxDisplayBytes};
  write_display_at(*this, sink, 0, false);
  if (sink.overflow) {
    // Cuts back to the limit, then marks the cut: with a limit of 100 and 130 bytes written, out
    // keeps 100 bytes plus "...".
    out.resize(std::min(out.size(), sink.limit));
    out += "...";
  }
}

Result<void> Value::write_display_checked(std::string& out, std::size_t max_bytes) const {
  // mark lets a failure restore out to exactly what it held before the call.
  const std::size_t mark = out.size();
  DisplaySink sink{out, mark + max_bytes};
  write_display_at(*this, sink, 0, false);
  // The size test also catches text appended after the last full() call, such as closing brackets
  // or an object's own text.
  if (sink.overflow || out.size() > sink.limit) {
    out.resize(mark);
    return fail(ErrorKind::InvalidOperation, "value too large to display");
  }
  return {};
}

Result<std::string> Value::to_display_checked(std::size_t max_bytes) const {
  std::string out;
  if (auto r = write_display_checked(out, max_bytes); !r) return std::unexpected(r.error());
  return out;
}

std::string Value::to_display() const {
  // A top-level string is returned whole, without the kMaxDisplayBytes cut that write_display
  // would apply.
  if (kind() == ValueKind::String) return std::string(str());
  std::string out;
  write_display(out);
  return out;
}

Result<void> Value::write_json(std::string& out) const {
  const std::size_t mark = out.size();
  // Like the display form, the limit counts only bytes written by this call.
  auto r = write_json_at(*this, out, 0, mark + kMaxDisplayBytes);
  if (r && out.size() > mark + kMaxDisplayBytes)
    r = fail(ErrorKind::BadSerialization, "value too large");
  if (!r) out.resize(mark);  // nothing partial on failure
  return r;
}

}  // namespace korvel::engine
