// Attribute paths for the built-ins' `attribute=` parameters; see attribute_path.hpp.
#include "korvel/engine/builtins/attribute_path.hpp"

#include <string>

#include "korvel/engine/builtins/str_ops.hpp"

namespace korvel::engine::builtins::detail {
namespace {

bool all_digits(std::string_view s) {
  // An empty part is not numeric, so "a..b" looks up the empty string as a key.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Value path_part(std::string_view part) {
  // Thirty digits stay below 10**30, far under Int128's limit, so the loop cannot overflow; longer
  // digit runs stay string keys. Example: "items.0" gives ["items", 0].
  if (all_digits(part) && part.size() <= 30) {
    Int128 n = 0;
    for (char c : part) n = n * 10 + (c - '0');
    return Value::from_int(n);
  }
  return Value::from_string(part);
}

}  // namespace

AttrPath parse_attr_path(const Value* attribute) {
  AttrPath parts;
  if (attribute == nullptr || attribute->is_none()) return parts;
  if (auto s = attribute->as_str()) {
    std::size_t start = 0;
    while (true) {
      const std::size_t dot = s->find('.', start);
      // On the last part `dot` is npos and `dot - start` wraps, but substr clamps the count, so
      // the part runs to the end.
      parts.push_back(path_part(s->substr(start, dot - start)));
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    return parts;
  }
  // A non-string attribute, such as the integer 2, is used directly as the single key.
  parts.push_back(*attribute);
  return parts;
}

std::vector<AttrPath> parse_attr_paths(const Value* attribute) {
  std::vector<AttrPath> paths;
  auto s = attribute ? attribute->as_str() : std::nullopt;
  if (!s) {
    paths.push_back(parse_attr_path(attribute));
    return paths;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = s->find(',', start);
    // Each comma piece is parsed as a dotted path with no trimming, so "age, name" gives a key
    // with a leading space.
    const Value one = Value::from_string(s->substr(start, comma - start));
    paths.push_back(parse_attr_path(&one));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return paths;
}

Result<Value> lookup_path(const Value& item, const AttrPath& path, const Value* fallback) {
  Value current = item;
  for (const Value& part : path) {
    // Checked before each lookup, so only an undefined value that still has parts left fails; an
    // undefined final result is returned.
    if (current.is_undefined()) {
      return fail(ErrorKind::UndefinedError,
                  "cannot look up " + part.to_display() + " on an undefined value");
    }
    current = current.get_item(part);
    // The fallback replaces a missing value after each part, so later parts look into the
    // fallback.
    if (fallback != nullptr && !fallback->is_none() && current.is_undefined()) current = *fallback;
  }
  return current;
}

Value ignore_case(const Value& v) {
  auto s = v.as_str();
  if (!s) return v;
  // ASCII text without capitals is its own lower case (keys compare by text, so the value itself
  // serves); other ASCII text lowers byte by byte.
  std::size_t i = 0;
  bool upper = false;
  // The scan stops at the first non-ASCII byte, which then sends the whole string to py_lower.
  for (; i < s->size(); ++i) {
    const auto c = static_cast<unsigned char>((*s)[i]);
    if (c >= 0x80) break;
    upper = upper || (c >= 'A' && c <= 'Z');
  }
  if (i == s->size()) {
    // Returning `v` itself avoids building a new string.
    if (!upper) return v;
    std::string lowered(*s);
    for (char& c : lowered) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return Value::from_string(std::move(lowered));
  }
  return Value::from_string(py_lower(*s));
}

Value fold_key(const Value& v) {
  auto s = v.as_str();
  if (!s) return v;
  for (char c : *s) {
    // ASCII strings stay unchanged here; compare_folded lowers their letters during comparison.
    if (static_cast<unsigned char>(c) >= 0x80) return Value::from_string(py_lower(*s));
  }
  return v;
}

int compare_folded(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    // Only differing bytes are folded. Example: "Ab" against "aC": 'A' folds to match 'a', then
    // 'b' against 'c' gives -1.
    if (x == y) continue;
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return x < y ? -1 : 1;
  }
  // When one text is a prefix of the other, the shorter orders first; the result is -1, 0 or 1.
  return (a.size() > b.size()) - (a.size() < b.size());
}

}  // namespace korvel::engine::builtins::detail
