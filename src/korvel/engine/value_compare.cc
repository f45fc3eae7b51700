// korvel::engine value comparison: equality (`==`, `in`, dictionary keys), hashing that agrees
// with it, and the ordering of `<` and friends with the total order that sorting uses.
#include "korvel/engine/value_compare.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>

#include "korvel/engine/object.hpp"
#include "korvel/engine/value_heap.hpp"
#include "korvel/engine/value_ops.hpp"

namespace korvel::engine {

// ---------------------------------------------------------------- equality and hashing

namespace {
bool numeric_kind(ValueKind k) {
  return k == ValueKind::Bool || k == ValueKind::Int || k == ValueKind::Float;
}

std::size_t mix(std::size_t h, std::size_t v) noexcept;

// One comparison's walk. Past a few thousand containers it remembers the pairs of containers it
// found equal: a value built of shared parts (x = [x, x], again and again) reaches the same pair
// along exponentially many paths, and two such values built apart would otherwise take 2^depth
// steps to compare.
class EqualWalk {
 public:
  // The identity of a sequence or map, for remembering; nullptr for other values.
  static const void* container(const Value& v) noexcept {
    if (const void* cell = ValueAccess::cell(v)) return cell;
    if (const void* array = ValueAccess::json_array(v)) return array;
    return ValueAccess::json_object(v);
  }
  // Counts a pair of containers about to be walked; true when it was already found equal.
  bool known_equal(const void* a, const void* b) noexcept {
    if (++walked_ <= kRememberFrom || !a || !b) return false;
    return equal_ && equal_->contains({a, b});
  }
  void found_equal(const void* a, const void* b) noexcept {
    if (walked_ <= kRememberFrom || !a || !b) return;
    try {
      if (!equal_) equal_.emplace();
      equal_->insert({a, b});
    } catch (...) {
      // Out of memory: the answer stays right, only the walk stays long.
    }
  }

 private:
  using Pair = std::pair<const void*, const void*>;
  struct PairHash {
    std::size_t operator()(const Pair& p) const noexcept {
      return mix(std::hash<const void*>{}(p.first), std::hash<const void*>{}(p.second));
    }
  };
  static constexpr std::size_t kRememberFrom = 4096;
  std::size_t walked_ = 0;
  // Made only when a comparison grows long.
  std::optional<std::unordered_set<Pair, PairHash>> equal_;
};

bool equal_at(const Value& a, const Value& b, int depth, EqualWalk& walk) noexcept;

bool maps_equal(const Value& a, const Value& b, int depth, EqualWalk& walk) noexcept {
  if (a.map_len() != b.map_len()) return false;
  for (const auto& [k, v] : a.map_entries()) {
    Value other = b.get_item(k);
    if (other.is_undefined() && !v.is_undefined()) return false;
    if (!equal_at(v, other, depth + 1, walk)) return false;
  }
  return true;
}

bool equal_at(const Value& a, const Value& b, int depth, EqualWalk& walk) noexcept {
  if (depth > detail::kMaxValueDepth) return false;
  const ValueKind ka = a.kind(), kb = b.kind();
  if (numeric_kind(ka) && numeric_kind(kb)) {
    if (ka == ValueKind::Float || kb == ValueKind::Float) {
      if (ka == ValueKind::Float && kb == ValueKind::Float) return a.as_float() == b.as_float();
      const Value& f = ka == ValueKind::Float ? a : b;
      const Value& i = ka == ValueKind::Float ? b : a;
      auto exact = f.to_int();
      if (exact) return *exact == *i.to_int();
      return false;
    }
    return *a.to_int() == *b.to_int();
  }
  if (ka != kb) return false;
  // The same container is equal to itself (as Python's containers compare by identity first),
  // which also keeps a value built of shared parts from being walked part by part.
  if (const auto* ca = ValueAccess::cell(a); ca && ca == ValueAccess::cell(b)) return true;
  if (const auto* ja = ValueAccess::json_array(a); ja && ja == ValueAccess::json_array(b)) {
    return true;
  }
  if (const auto* jo = ValueAccess::json_object(a); jo && jo == ValueAccess::json_object(b)) {
    return true;
  }
  switch (ka) {
    case ValueKind::Undefined:
    case ValueKind::None:
      return true;
    case ValueKind::String:
    case ValueKind::Bytes:
      return a.str() == b.str();
    case ValueKind::Seq:
    case ValueKind::Map: {
      const void* ia = EqualWalk::container(a);
      const void* ib = EqualWalk::container(b);
      if (walk.known_equal(ia, ib)) return true;
      bool equal = true;
      if (ka == ValueKind::Map) {
        equal = maps_equal(a, b, depth, walk);
      } else {
        const std::size_t n = a.seq_len();
        equal = n == b.seq_len();
        for (std::size_t i = 0; equal && i < n; ++i) {
          equal = equal_at(a.seq_at(i), b.seq_at(i), depth + 1, walk);
        }
      }
      if (equal) walk.found_equal(ia, ib);
      return equal;
    }
    case ValueKind::Object:
      return a.as_object() == b.as_object();
    default:
      return false;
  }
}

std::size_t mix(std::size_t h, std::size_t v) noexcept {
  return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

std::size_t hash_at(const Value& v, int depth) noexcept {
  if (depth > detail::kMaxValueDepth) return 0;
  switch (v.kind()) {
    case ValueKind::Bool:
    case ValueKind::Int:
    case ValueKind::Float: {
      if (auto i = v.to_int()) {
        const auto u = static_cast<UInt128>(*i);
        return mix(static_cast<std::size_t>(u), static_cast<std::size_t>(u >> 64));
      }
      return std::hash<double>{}(v.as_float());
    }
    case ValueKind::String:
    case ValueKind::Bytes:
      return std::hash<std::string_view>{}(v.str());
    case ValueKind::Seq: {
      // Length and a few leading items: enough to spread keys, bounded however large the value.
      std::size_t h = mix(0x51, v.seq_len());
      if (depth < 4) {
        for (std::size_t i = 0; i < v.seq_len() && i < 8; ++i) {
          h = mix(h, hash_at(v.seq_at(i), depth + 1));
        }
      }
      return h;
    }
    case ValueKind::Map:
      return mix(0x3A, v.map_len());
    case ValueKind::Object:
      return std::hash<const void*>{}(v.as_object());
    default:
      return static_cast<std::size_t>(v.kind());
  }
}
}  // namespace

bool operator==(const Value& a, const Value& b) noexcept {
  EqualWalk walk;
  return equal_at(a, b, 0, walk);
}

std::size_t Value::hash() const noexcept { return hash_at(*this, 0); }

// ---------------------------------------------------------------- ordering

namespace {
bool integral(const Value& v) { return v.is_int() || v.is_bool(); }

int sign_of(int c) { return (c > 0) - (c < 0); }

Result<int> compare_at(const Value& a, const Value& b, int depth) {
  if (depth > detail::kMaxValueDepth) {
    return fail(ErrorKind::InvalidOperation, "values nested too deeply to compare");
  }
  const bool na = a.is_number() || a.is_bool(), nb = b.is_number() || b.is_bool();
  if (na && nb) {
    if (integral(a) && integral(b)) {
      const Int128 x = *a.to_int(), y = *b.to_int();
      return (x > y) - (x < y);
    }
    if (!a.is_float() || !b.is_float()) {
      // Exact int/float ordering where the float is integral.
      const Value& f = a.is_float() ? a : b;
      if (auto fi = f.to_int()) {
        const Int128 x = a.is_float() ? *fi : *a.to_int();
        const Int128 y = b.is_float() ? *fi : *b.to_int();
        return (x > y) - (x < y);
      }
    }
    const double x = *a.to_float(), y = *b.to_float();
    if (std::isnan(x) || std::isnan(y)) return 0;  // unordered: neither less nor greater
    return (x > y) - (x < y);
  }
  if (a.is_string() && b.is_string()) return sign_of(a.str().compare(b.str()));
  if (a.is_bytes() && b.is_bytes()) return sign_of(a.str().compare(b.str()));
  if (a.is_seq() && b.is_seq()) {
    if (a == b) return 0;
    const std::size_t n = a.seq_len(), m = b.seq_len();
    for (std::size_t i = 0; i < n && i < m; ++i) {
      Value x = a.seq_at(i), y = b.seq_at(i);
      if (x == y) continue;
      return compare_at(x, y, depth + 1);
    }
    return (n > m) - (n < m);
  }
  std::string d = "cannot compare ";
  d += kind_name(a.kind());
  d += " with ";
  d += kind_name(b.kind());
  return fail(ErrorKind::InvalidOperation, std::move(d));
}

int kind_rank(ValueKind k) {
  switch (k) {
    case ValueKind::Undefined:
      return 0;
    case ValueKind::None:
      return 1;
    case ValueKind::Bool:
    case ValueKind::Int:
    case ValueKind::Float:
      return 2;
    case ValueKind::String:
      return 3;
    case ValueKind::Bytes:
      return 4;
    case ValueKind::Seq:
      return 5;
    case ValueKind::Map:
      return 6;
    case ValueKind::Object:
      return 7;
  }
  return 8;
}

int total_at(const Value& a, const Value& b, int depth) noexcept {
  const int ra = kind_rank(a.kind()), rb = kind_rank(b.kind());
  if (ra != rb) return ra < rb ? -1 : 1;
  if (depth > detail::kMaxValueDepth) return 0;
  switch (ra) {
    case 2:
    case 3:
    case 4: {
      auto c = compare_at(a, b, depth);
      return c ? *c : 0;
    }
    case 5: {
      if (a == b) return 0;
      const std::size_t n = a.seq_len(), m = b.seq_len();
      for (std::size_t i = 0; i < n && i < m; ++i) {
        const int c = total_at(a.seq_at(i), b.seq_at(i), depth + 1);
        if (c != 0) return c;
      }
      return (n > m) - (n < m);
    }
    case 6: {
      const std::size_t n = a.map_len(), m = b.map_len();
      return (n > m) - (n < m);
    }
    default:
      return 0;
  }
}
}  // namespace

Result<int> compare(const Value& a, const Value& b) { return compare_at(a, b, 0); }

int total_order(const Value& a, const Value& b) noexcept { return total_at(a, b, 0); }

}  // namespace korvel::engine
