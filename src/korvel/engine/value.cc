// korvel::engine::Value — construction, copying, container access and truthiness (comparison is
// in value_compare.cc, the display form and JSON text in value_text.cc).
#include "korvel/engine/value.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "korvel/engine/object.hpp"
#include "korvel/engine/value_heap.hpp"
#include "korvel/engine/value_ops.hpp"
#include "korvel/text/utf8.hpp"

namespace korvel::engine {

std::string_view kind_name(ValueKind kind) noexcept {
  switch (kind) {
    case ValueKind::Undefined:
      return "undefined";
    case ValueKind::None:
      return "none";
    case ValueKind::Bool:
      return "bool";
    case ValueKind::Int:
      return "integer";
    case ValueKind::Float:
      return "float";
    case ValueKind::String:
      return "string";
    case ValueKind::Bytes:
      return "bytes";
    case ValueKind::Seq:
      return "sequence";
    case ValueKind::Map:
      return "map";
    case ValueKind::Object:
      return "object";
  }
  return "value";
}

// ---------------------------------------------------------------- heap cells

namespace detail {

namespace {
// Takes the children of a sequence or map cell that is about to die with its last reference, so
// that a deeply nested value is torn down without recursion. Other tagged cells (a namespace) are
// objects, torn down by their own destructor.
bool owned_container(const Value& v) {
  // A child counts only if this is its last reference: a shared child must keep its items, and
  // dropping this reference is then just a count decrease.
  const HeapCell* cell = ValueAccess::cell(v);
  return cell && (cell->tag == HeapCell::Tag::Seq || cell->tag == HeapCell::Tag::Map) &&
         cell->refs.load(std::memory_order_acquire) == 1;
}

// Moves the children of a dying container into `pending` and empties it, so the cell's own
// destructor, run when `v` goes, finds nothing to recurse into. Example: a sequence nested 10000
// deep is taken apart one level per turn of teardown's loop, at constant stack depth.
void drain(std::vector<Value>& pending, Value& v) {
  if (!owned_container(v)) return;
  auto* cell = ValueAccess::cell(v);
  if (cell->tag == HeapCell::Tag::Seq) {
    auto* seq = static_cast<HeapSeq*>(cell);
    for (auto& item : seq->items) pending.push_back(std::move(item));
    // The moved-from items are now undefined, but clearing spares the destructor a walk over them.
    seq->items.clear();
  } else {
    auto* map = static_cast<HeapMap*>(cell);
    for (auto& [k, val] : map->entries) {
      pending.push_back(std::move(k));
      pending.push_back(std::move(val));
    }
    map->entries.clear();
  }
}

// Each popped value is drained, then dies at the end of the turn; its emptied cell's destructor
// only pushes nothing. Children found there go back on `pending`, so the loop ends when no
// container with a single reference is left.
void teardown(std::vector<Value>& pending) {
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    drain(pending, v);
  }
}
}  // namespace

// A child shared with another holder is only dereferenced when `items` is destroyed; only one that
// dies with this cell is drained.
HeapSeq::~HeapSeq() {
  // Only a child container that dies with this one needs the iterative teardown.
  std::vector<Value> pending;
  for (auto& item : items) {
    if (owned_container(item)) drain(pending, item);
  }
  if (!pending.empty()) teardown(pending);
}

HeapMap::~HeapMap() {
  std::vector<Value> pending;
  // Only the values are drained here; keys are destroyed as the entries vector goes.
  for (auto& [k, v] : entries) {
    if (owned_container(v)) drain(pending, v);
  }
  if (!pending.empty()) teardown(pending);
}

// Returns the entry position or -1. Without an index (a small map) the entries are scanned in
// order; with one, slots are probed linearly from the key's hash masked to the power-of-two size.
// Example: 64 slots, mask 63, hash 0x47 → slot 7, then 8, 9... The loop ends because the index is
// kept at least twice the entry count, so an empty slot is always met.
std::ptrdiff_t HeapMap::find(const Value& key) const noexcept {
  if (index.empty()) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].first == key) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  }
  const std::size_t mask = index.size() - 1;
  for (std::size_t slot = key.hash() & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t pos = index[slot];
    if (pos == kEmpty) return -1;
    if (entries[pos].first == key) return pos;
  }
}

// Non-string keys are skipped in the scan, since `as_str` gives nullopt for them. With an index,
// the key is wrapped as a borrowed string so it hashes and compares as a stored string key would,
// without allocating.
std::ptrdiff_t HeapMap::find_str(std::string_view key) const noexcept {
  if (index.empty()) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      auto s = entries[i].first.as_str();
      if (s && *s == key) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  }
  return find(Value::borrowed_string(key));
}

// Requires a built index with a free slot; the entry goes into the first empty slot from its hash,
// the same walk `find` repeats.
void HeapMap::index_add(std::uint32_t position) {
  const std::size_t mask = index.size() - 1;
  std::size_t slot = entries[position].first.hash() & mask;
  while (index[slot] != kEmpty) slot = (slot + 1) & mask;
  index[slot] = position;
}

// The capacity is the smallest power of two that is at least 16 and at least twice the entries,
// keeping the table at most half full. Example: 20 entries → 16, 32, 64.
void HeapMap::rebuild_index() {
  std::size_t cap = 16;
  while (cap < entries.size() * 2) cap <<= 1;
  index.assign(cap, kEmpty);
  for (std::uint32_t i = 0; i < entries.size(); ++i) index_add(i);
}

// A key already present keeps its position and takes the new value; that is how `from_map` lets a
// repeated key keep its first place and last value.
void HeapMap::insert(Value key, Value value) {
  const std::ptrdiff_t at = find(key);
  if (at >= 0) {
    entries[static_cast<std::size_t>(at)].second = std::move(value);
    return;
  }
  entries.emplace_back(std::move(key), std::move(value));
  // Below kIndexFrom entries no index is built and `find` scans. The first time the bound is
  // reached, the empty index is smaller than twice the size, so it is built whole.
  if (entries.size() >= kIndexFrom) {
    // Grows by rebuilding once adding would pass half full. Example: 64 slots and 33 entries → 64
    // < 66 → rebuilt with 128.
    if (index.size() < entries.size() * 2) {
      rebuild_index();
    } else {
      index_add(static_cast<std::uint32_t>(entries.size() - 1));
    }
  }
}

}  // namespace detail

// ---------------------------------------------------------------- copying

void Value::set_small_text(std::string_view s) noexcept {
  // The text is read with loads sized to its length, never past its end, and gathered into two
  // words, so the payload is written as whole words.
  std::uint64_t w[2] = {0, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  if constexpr (std::endian::native == std::endian::little) {
    // Little-endian: the first byte of the text lands in the lowest byte of `w[0]`. Text is at
    // most 16 bytes here, the size of the inline buffer.
    if (n >= 8) {
      std::uint64_t head_bytes, tail_bytes;
      std::memcpy(&head_bytes, p, 8);
      std::memcpy(&tail_bytes, p + n - 8, 8);
      w[0] = head_bytes;
      // The last 8 bytes are loaded and shifted down past the ones already in `w[0]`. Example n =
      // 11: the load covers bytes 3..10, and a 40-bit shift leaves bytes 8..10 at the bottom of
      // `w[1]`. n == 8 is taken apart because a 64-bit shift is undefined.
      w[1] = n == 8 ? 0 : tail_bytes >> (8 * (16 - n));
    } else if (n >= 4) {
      std::uint32_t head_bytes, tail_bytes;
      std::memcpy(&head_bytes, p, 4);
      std::memcpy(&tail_bytes, p + n - 4, 4);
      // Two overlapping 4-byte loads. Example n = 6: bytes 0..3 plus bytes 2..5 shifted 16 bits;
      // the shared bytes 2 and 3 are equal, so the OR is exact.
      w[0] = head_bytes | static_cast<std::uint64_t>(tail_bytes) << (8 * (n - 4));
    } else if (n > 0) {
      // Bytes 0, n/2 and n-1 cover every position for 1 to 3 bytes. Example n = 2: bytes 0, 1, 1.
      w[0] = p[0] | static_cast<std::uint64_t>(p[n / 2]) << (8 * (n / 2)) |
             static_cast<std::uint64_t>(p[n - 1]) << (8 * (n - 1));
    }
  } else if (n > 0) {
    std::memcpy(w, p, n);
  }
  // Bytes past the text stay zero in both words.
  u_.i[0] = w[0];
  u_.i[1] = w[1];
}

void Value::release_heap() noexcept {
  // acq_rel so that every other holder's use of the cell happens before the delete by the last
  // one. The delete goes through HeapCell's virtual destructor.
  if (u_.heap->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete u_.heap;
}

// ---------------------------------------------------------------- factories

Value Value::from_string(std::string s) { return string_with_mark(std::move(s), false); }
Value Value::safe_string(std::string s) { return string_with_mark(std::move(s), true); }
Value Value::from_string(std::string_view s) { return string_with_mark(s, false); }
Value Value::safe_string(std::string_view s) { return string_with_mark(s, true); }

Value Value::string_with_mark(std::string_view s, bool safe) {
  // Text longer than the 16 inline bytes goes through the std::string overload, which allocates a
  // HeapString.
  if (s.size() > sizeof u_.small) return string_with_mark(std::string(s), safe);
  // Short text is stored inline without a std::string in between.
  Value v;
  // The length sits in the head word, bits 24 to 31.
  v.head_ = head(ValueKind::String, Rep::Small, safe, static_cast<std::uint8_t>(s.size()));
  v.set_small_text(s);
  return v;
}

Value Value::string_with_mark(std::string s, bool safe) {
  Value v;
  if (s.size() <= sizeof v.u_.small) {
    v.head_ = head(ValueKind::String, Rep::Small, safe, static_cast<std::uint8_t>(s.size()));
    v.set_small_text(s);
  } else {
    v.u_.heap = new detail::HeapString(std::move(s));
    v.head_ = head(ValueKind::String, Rep::Heap, safe);
  }
  return v;
}

// Text that fits inline is copied, so only longer text depends on its owner outliving the value.
// Neither path allocates.
Value Value::borrowed_string(std::string_view s, bool safe) noexcept {
  Value v;
  if (s.size() <= sizeof v.u_.small) {
    v.head_ = head(ValueKind::String, Rep::Small, safe, static_cast<std::uint8_t>(s.size()));
    v.set_small_text(s);
  } else {
    v.head_ = head(ValueKind::String, Rep::Borrowed, safe);
    v.u_.view.data = s.data();
    v.u_.view.size = s.size();
  }
  return v;
}

Value Value::from_bytes(std::string bytes) {
  Value v = string_with_mark(std::move(bytes), false);
  // Only the low byte (the kind) changes; representation, length and a cleared safe mark are kept
  // from the string built above.
  v.head_ = (v.head_ & ~std::uint64_t{0xff}) | static_cast<std::uint64_t>(ValueKind::Bytes);
  return v;
}

Value Value::from_seq(std::vector<Value> items) {
  Value v;
  v.head_ = head(ValueKind::Seq, Rep::Heap);
  v.u_.heap = new detail::HeapSeq(std::move(items));
  return v;
}

// The cell is given to `v` before the inserts, so the value owns it from its first reference on.
// Entries go through insert, so [("a",1),("b",2),("a",3)] gives a:3, b:2.
Value Value::from_map(MapEntries entries) {
  auto* cell = new detail::HeapMap();
  Value v;
  v.head_ = head(ValueKind::Map, Rep::Heap);
  v.u_.heap = cell;
  cell->entries.reserve(entries.size());
  for (auto& [k, val] : entries) cell->insert(std::move(k), std::move(val));
  return v;
}

Value Value::from_json(const json::Value& j) noexcept {
  switch (j.kind()) {
    case json::Kind::Null:
      return none();
    case json::Kind::Bool:
      return from_bool(j.as_bool());
    case json::Kind::Int:
      return from_int(j.as_int());
    case json::Kind::UInt:
      // Any unsigned 64-bit number fits in Int128, so the cast keeps it exactly.
      return from_int(static_cast<Int128>(j.as_uint()));
    case json::Kind::Double:
      return from_float(j.as_double());
    case json::Kind::String: {
      // The context outlives the rendering: its text is read in place, however short.
      const std::string& text = *std::get_if<std::string>(&j.storage());
      Value v;
      v.head_ = head(ValueKind::String, Rep::Borrowed);
      v.u_.view.data = text.data();
      v.u_.view.size = text.size();
      return v;
    }
    case json::Kind::Array: {
      Value v;
      // The array is read in place; each element becomes a Value only when read.
      v.head_ = head(ValueKind::Seq, Rep::JsonArray);
      v.u_.jarr = &j.as_array();
      return v;
    }
    case json::Kind::Object:
      return from_json_object(j.as_object());
  }
  // Reached only for a JSON kind outside the cases above; it yields undefined.
  return Value();
}

Value Value::from_json_object(const json::Object& o) noexcept {
  Value v;
  v.head_ = head(ValueKind::Map, Rep::JsonObject);
  v.u_.jobj = &o;
  return v;
}

Value Value::from_object(std::shared_ptr<Object> object) {
  // A null object gives undefined rather than an object value.
  if (!object) return Value();
  return from_object_cell(new detail::HeapObject(std::move(object)));
}

// The value takes over the cell's initial reference count of one.
Value Value::from_object_cell(detail::HeapObject* cell) noexcept {
  Value v;
  v.u_.heap = cell;
  v.head_ = head(ValueKind::Object, Rep::Heap);
  return v;
}

// ---------------------------------------------------------------- access

std::string_view Value::heap_text() const noexcept {
  // Valid only for a heap string or bytes cell; `str` checks the kind before calling it.
  return static_cast<const detail::HeapString*>(u_.heap)->text;
}

std::optional<std::string_view> Value::as_bytes() const noexcept {
  if (kind() != ValueKind::Bytes) return std::nullopt;
  return str();
}

Object* Value::as_object() const noexcept {
  if (kind() != ValueKind::Object) return nullptr;
  return static_cast<const detail::HeapObject*>(u_.heap)->object;
}

// A shared object is returned as its owner. An object built in the cell gets a shared_ptr whose
// deleter drops the reference taken just below, so the cell outlives every such pointer.
std::shared_ptr<Object> Value::object_ptr() const {
  if (kind() != ValueKind::Object) return nullptr;
  const auto* cell = static_cast<const detail::HeapObject*>(u_.heap);
  if (cell->owner) return cell->owner;
  // The object lives in the cell: the pointer holds a reference to the cell.
  retain();
  detail::HeapCell* held = u_.heap;
  return std::shared_ptr<Object>(cell->object, [held](Object*) {
    if (held->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete held;
  });
}

std::optional<Int128> Value::to_int() const noexcept {
  switch (kind()) {
    case ValueKind::Bool:
      return as_bool() ? 1 : 0;
    case ValueKind::Int:
      return as_int();
    case ValueKind::Float:
      // Only finite, integral floats below 1.7e38 in magnitude, which fit under kInt128Max.
      // Example: 3.0 → 3, 3.5 and 1e39 → nullopt.
      if (std::isfinite(u_.f) && std::trunc(u_.f) == u_.f && std::fabs(u_.f) < 1.7e38) {
        return static_cast<Int128>(u_.f);
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<double> Value::to_float() const noexcept {
  switch (kind()) {
    case ValueKind::Bool:
      return as_bool() ? 1.0 : 0.0;
    case ValueKind::Int:
      // Integers past 2^53 are rounded to the nearest double.
      return static_cast<double>(as_int());
    case ValueKind::Float:
      return u_.f;
    default:
      return std::nullopt;
  }
}

namespace {
const json::Value* json_find(const json::Object& o, std::string_view key) noexcept {
  return detail::find_json_member(o, key);
}
}  // namespace

namespace detail {
const json::Value* find_json_member(const json::Object& o, std::string_view key) noexcept {
  return o.get(key);
}
}  // namespace detail

namespace {
std::size_t count_chars(std::string_view s) noexcept {
  std::size_t n = 0;
  // Counts every byte except UTF-8 continuation bytes (10xxxxxx). Example: "héllo" is 6 bytes, 5
  // characters.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Calls f with each character of UTF-8 text (a lone invalid byte counts as one) until f returns
// false.
template <class F>
void for_each_char(std::string_view s, F&& f) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i + 1;
    while (j < s.size() && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80 && j - i < 4) ++j;
    if (!f(s.substr(i, j - i))) return;
    i = j;
  }
}

// One value per character. A character value costs some twenty times the byte it may stand
// for, so text is split only up to the item bound that repetition and concatenation keep.
Result<std::vector<Value>> split_chars(std::string_view s) {
  std::size_t n = 0;
  // Text of at most kMaxRepeatItems bytes cannot hold more characters than that, so only longer
  // text is counted, and counting stops one past the bound.
  if (s.size() > kMaxRepeatItems) {
    for_each_char(s, [&](std::string_view) { return ++n <= kMaxRepeatItems; });
    if (n > kMaxRepeatItems) {
      return fail(ErrorKind::InvalidOperation, "string too long to split into characters");
    }
  }
  std::vector<Value> out;
  // When no count was taken, the byte size bounds the character count.
  out.reserve(n ? n : s.size());
  for_each_char(s, [&](std::string_view ch) {
    out.push_back(Value::borrowed_string(ch));  // at most 4 bytes: stored inline
    return true;
  });
  return out;
}
}  // namespace

std::optional<std::size_t> Value::len() const noexcept {
  switch (kind()) {
    case ValueKind::String:
      return count_chars(str());
    case ValueKind::Bytes:
      return str().size();
    case ValueKind::Seq:
      return seq_len();
    case ValueKind::Map:
      return map_len();
    default:
      return std::nullopt;
  }
}

std::size_t Value::seq_len() const noexcept {
  if (rep() == Rep::JsonArray) return u_.jarr->size();
  if (kind() == ValueKind::Seq) return static_cast<const detail::HeapSeq*>(u_.heap)->items.size();
  return 0;
}

Value Value::seq_at(std::size_t index) const noexcept {
  // A JSON element is converted on every call, borrowing its text and containers.
  if (rep() == Rep::JsonArray) return from_json((*u_.jarr)[index]);
  return static_cast<const detail::HeapSeq*>(u_.heap)->items[index];
}

std::size_t Value::map_len() const noexcept {
  if (rep() == Rep::JsonObject) return u_.jobj->size();
  if (kind() == ValueKind::Map) return static_cast<const detail::HeapMap*>(u_.heap)->entries.size();
  return 0;
}

MapEntries Value::map_entries() const {
  MapEntries out;
  if (rep() == Rep::JsonObject) {
    out.reserve(u_.jobj->size());
    // JSON keys are borrowed; values are converted and borrow the tree.
    for (const auto& [k, v] : *u_.jobj) out.emplace_back(borrowed_string(k), from_json(v));
  } else if (kind() == ValueKind::Map) {
    // A heap map's entries are copied; each copied value takes a reference.
    out = static_cast<const detail::HeapMap*>(u_.heap)->entries;
  }
  return out;
}

std::vector<Value> Value::map_keys() const {
  std::vector<Value> out;
  if (rep() == Rep::JsonObject) {
    out.reserve(u_.jobj->size());
    for (const auto& [k, v] : *u_.jobj) out.push_back(borrowed_string(k));
  } else if (kind() == ValueKind::Map) {
    const auto& entries = static_cast<const detail::HeapMap*>(u_.heap)->entries;
    out.reserve(entries.size());
    for (const auto& [k, v] : entries) out.push_back(k);
  }
  return out;
}

Result<std::vector<Value>> Value::iterate() const {
  switch (kind()) {
    case ValueKind::Undefined:
      return std::vector<Value>{};
    case ValueKind::String:
      return split_chars(str());
    case ValueKind::Bytes: {
      if (str().size() > kMaxRepeatItems) {
        return fail(ErrorKind::InvalidOperation, "bytes too long to split into items");
      }
      std::vector<Value> out;
      out.reserve(str().size());
      for (unsigned char c : str()) out.push_back(from_int(c));
      return out;
    }
    case ValueKind::Seq: {
      if (rep() == Rep::JsonArray) {
        std::vector<Value> out;
        out.reserve(u_.jarr->size());
        for (const auto& j : *u_.jarr) out.push_back(from_json(j));
        return out;
      }
      // The items are copied, each taking a reference to any cell it holds.
      return static_cast<const detail::HeapSeq*>(u_.heap)->items;
    }
    case ValueKind::Map:
      return map_keys();
    case ValueKind::Object:
      // An object whose `iterate` gives nothing falls through to the error, which names the
      // object's type rather than "object".
      if (auto items = as_object()->iterate()) return std::move(*items);
      break;
    default:
      break;
  }
  // Example: iterating 5 fails with "integer is not iterable".
  std::string detail(kind() == ValueKind::Object ? as_object()->type_name() : kind_name(kind()));
  detail += " is not iterable";
  return fail(ErrorKind::InvalidOperation, std::move(detail));
}

Result<std::vector<Value>> Value::take_items() && {
  // One reference means this value is the only holder: no one can observe the items leaving.
  if (kind() == ValueKind::Seq && rep() == Rep::Heap &&
      u_.heap->refs.load(std::memory_order_acquire) == 1) {
    std::vector<Value> items = std::move(static_cast<detail::HeapSeq*>(u_.heap)->items);
    *this = Value();
    return items;
  }
  return iterate();
}

Value Value::get_item(const Value& key) const {
  switch (kind()) {
    case ValueKind::Map: {
      if (rep() == Rep::JsonObject) {
        auto k = key.as_str();
        // A JSON object is looked up by string keys only; any other key finds nothing.
        if (!k) return Value();
        const json::Value* found = json_find(*u_.jobj, *k);
        return found ? from_json(*found) : Value();
      }
      const auto* m = static_cast<const detail::HeapMap*>(u_.heap);
      auto at = m->find(key);
      return at < 0 ? Value() : m->entries[static_cast<std::size_t>(at)].second;
    }
    case ValueKind::Seq: {
      // Bools index as 0 and 1 through to_int; other key kinds give undefined.
      if (key.kind() != ValueKind::Int && key.kind() != ValueKind::Bool) return Value();
      Int128 i = *key.to_int();
      const auto n = static_cast<Int128>(seq_len());
      // Negative indexes count from the end. Example: length 3, key -1 → 2; key -4 → -1 →
      // undefined.
      if (i < 0) i += n;
      if (i < 0 || i >= n) return Value();
      return seq_at(static_cast<std::size_t>(i));
    }
    case ValueKind::String: {
      if (key.kind() != ValueKind::Int && key.kind() != ValueKind::Bool) return Value();
      // Walked, not split: one character of a long text costs no memory.
      const std::string_view s = str();
      Int128 i = *key.to_int();
      // A negative index needs the character count first. Example: "héllo"[-1] → 5 characters →
      // index 4 → "o".
      if (i < 0) {
        Int128 n = 0;
        for_each_char(s, [&](std::string_view) {
          ++n;
          return true;
        });
        i += n;
      }
      if (i < 0) return Value();
      Value found;
      Int128 at = 0;
      // A character of safe text stays safe, as Python's Markup gives it.
      const bool safe = is_safe();
      for_each_char(s, [&](std::string_view ch) {
        if (at++ < i) return true;
        found = string_with_mark(ch, safe);
        return false;
      });
      // Stays undefined when the index is past the last character.
      return found;
    }
    case ValueKind::Object:
      return as_object()->get_item(key);
    default:
      return Value();
  }
}

Value Value::get_attr(std::string_view name) const {
  // Map lookup by name matches string keys only.
  if (kind() == ValueKind::Map) {
    if (rep() == Rep::JsonObject) {
      const json::Value* found = json_find(*u_.jobj, name);
      return found ? from_json(*found) : Value();
    }
    const auto* m = static_cast<const detail::HeapMap*>(u_.heap);
    auto at = m->find_str(name);
    return at < 0 ? Value() : m->entries[static_cast<std::size_t>(at)].second;
  }
  if (kind() == ValueKind::Object) return as_object()->get_attr(name);
  return Value();
}

// Follows Python truth: empty text and containers, zero and undefined are false. NaN compares
// unequal to 0.0, so it is true.
bool Value::is_true() const noexcept {
  switch (kind()) {
    case ValueKind::Undefined:
    case ValueKind::None:
      return false;
    case ValueKind::Bool:
      return as_bool();
    case ValueKind::Int:
      return as_int() != 0;
    case ValueKind::Float:
      return u_.f != 0.0;
    case ValueKind::String:
    case ValueKind::Bytes:
      return !str().empty();
    case ValueKind::Seq:
      return seq_len() != 0;
    case ValueKind::Map:
      return map_len() != 0;
    case ValueKind::Object:
      return as_object()->is_true();
  }
  // Reached only for a kind outside the enumeration.
  return false;
}

}  // namespace korvel::engine
