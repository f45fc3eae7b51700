// korvel::json::Value — the JSON value that compose variables are made of and that the template
// engine takes as its context: null, boolean, signed or unsigned 64-bit integer, finite double,
// text, array, and object whose keys are unique and kept in ascending byte order.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "korvel/text/short_text.hpp"

namespace korvel::json {

class Value;

using Array = std::vector<Value>;

// An object's members with unique keys in ascending byte order (std::string compares through
// char_traits<char>, which orders bytes as unsigned), stored contiguously: templates read members
// of small objects by name far more often than anything changes them, and a short scan over an
// array beats walking tree nodes.
class Object {
 public:
  using value_type = std::pair<std::string, Value>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  Object() noexcept = default;
  // Members that touch the member pairs are defined once Value is complete, below: a pair cannot
  // hold an incomplete Value, and libc++ instantiates the pairs for size() or for the variant of
  // Value asking whether Object can be copied.
  Object(const Object& other);
  Object(Object&& other) noexcept;
  Object& operator=(const Object& other);
  Object& operator=(Object&& other) noexcept;
  ~Object();
  // A repeated key keeps its first value, as std::map's initializer list does.
  Object(std::initializer_list<value_type> members);
  // Members in any order; a repeated key keeps its last value (as JSON readers do).
  static Object from_members(std::vector<value_type> members);

  iterator begin() noexcept;
  iterator end() noexcept;
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;
  std::size_t size() const noexcept;
  bool empty() const noexcept;
  void clear() noexcept;

  iterator find(std::string_view key) noexcept;
  const_iterator find(std::string_view key) const noexcept;
  bool contains(std::string_view key) const noexcept;
  std::size_t count(std::string_view key) const noexcept;
  // The member's value, or nullptr when the key is absent.
  const Value* get(std::string_view key) const noexcept;
  // The member's value, added as null when absent.
  Value& operator[](std::string_view key);
  // Adds the member or replaces its value; true when it was added.
  std::pair<iterator, bool> insert_or_assign(std::string key, Value value);
  // Adds the member unless the key is present; true when it was added.
  std::pair<iterator, bool> emplace(std::string key, Value value);
  std::size_t erase(std::string_view key);

  friend bool operator==(const Object& a, const Object& b);

 private:
  // Where `key` is or would go.
  std::size_t position(std::string_view key) const noexcept;

  std::vector<value_type> members_;
};

enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Double, String, Array, Object };

class Value {
 public:
  using Storage = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double,
                               std::string, Array, Object>;

  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : storage_(b) {}
  template <std::signed_integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) Value(I i)
  noexcept : storage_(static_cast<std::int64_t>(i)) {}
  template <std::unsigned_integral U>
  requires(!std::same_as<U, bool> && !std::same_as<U, char>) Value(U u)
  noexcept : storage_(static_cast<std::uint64_t>(u)) {}
  Value(double d) noexcept : storage_(d) {}
  Value(std::string s) noexcept : storage_(std::move(s)) {}
  Value(std::string_view s) : storage_(std::string(s)) {}
  Value(const char* s) : storage_(std::string(s)) {}
  Value(Array a) noexcept : storage_(std::move(a)) {}
  Value(Object o) noexcept : storage_(std::move(o)) {}

  Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_bool() const noexcept { return kind() == Kind::Bool; }
  bool is_int() const noexcept { return kind() == Kind::Int; }
  bool is_uint() const noexcept { return kind() == Kind::UInt; }
  bool is_double() const noexcept { return kind() == Kind::Double; }
  bool is_number() const noexcept { return is_int() || is_uint() || is_double(); }
  bool is_string() const noexcept { return kind() == Kind::String; }
  bool is_array() const noexcept { return kind() == Kind::Array; }
  bool is_object() const noexcept { return kind() == Kind::Object; }

  // Unchecked accessors: call only after testing the kind.
  bool as_bool() const { return std::get<bool>(storage_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(storage_); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(storage_); }
  double as_double() const { return std::get<double>(storage_); }
  const std::string& as_string() const { return std::get<std::string>(storage_); }
  const Array& as_array() const { return std::get<Array>(storage_); }
  const Object& as_object() const { return std::get<Object>(storage_); }
  std::string& as_string() { return std::get<std::string>(storage_); }
  Array& as_array() { return std::get<Array>(storage_); }
  Object& as_object() { return std::get<Object>(storage_); }

  // Checked accessors: nullptr when the kind differs.
  const std::string* if_string() const noexcept { return std::get_if<std::string>(&storage_); }
  const Array* if_array() const noexcept { return std::get_if<Array>(&storage_); }
  const Object* if_object() const noexcept { return std::get_if<Object>(&storage_); }

  const Storage& storage() const noexcept { return storage_; }
  Storage& storage() noexcept { return storage_; }

  friend bool operator==(const Value& a, const Value& b) { return a.storage_ == b.storage_; }

 private:
  Storage storage_;
};

// ---- Object (needs the complete Value) ----

inline Object::Object(const Object& other) = default;
inline Object::Object(Object&& other) noexcept = default;
inline Object& Object::operator=(const Object& other) = default;
inline Object& Object::operator=(Object&& other) noexcept = default;
inline Object::~Object() = default;

inline Object::iterator Object::begin() noexcept { return members_.begin(); }
inline Object::iterator Object::end() noexcept { return members_.end(); }
inline Object::const_iterator Object::begin() const noexcept { return members_.begin(); }
inline Object::const_iterator Object::end() const noexcept { return members_.end(); }
inline std::size_t Object::size() const noexcept { return members_.size(); }
inline bool Object::empty() const noexcept { return members_.empty(); }

inline void Object::clear() noexcept { members_.clear(); }

inline std::size_t Object::position(std::string_view key) const noexcept {
  std::size_t lo = 0, hi = members_.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (std::string_view(members_[mid].first) < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

inline Object::const_iterator Object::find(std::string_view key) const noexcept {
  const std::size_t n = key.size();
  if (members_.size() <= 8 && n - 1 < 16) {
    // Template objects are small and their member names short: a scan that compares lengths
    // first, then the name as two words, without a byte loop whose exit the CPU cannot predict.
    const auto want = text::detail::text_words(key.data(), n);
    for (auto it = members_.begin(); it != members_.end(); ++it) {
      if (it->first.size() == n && text::detail::text_words(it->first.data(), n) == want) {
        return it;
      }
    }
    return members_.end();
  }
  if (members_.size() <= 8) {
    for (auto it = members_.begin(); it != members_.end(); ++it) {
      if (it->first == key) return it;
    }
    return members_.end();
  }
  const std::size_t i = position(key);
  if (i < members_.size() && members_[i].first == key) return members_.begin() + i;
  return members_.end();
}

inline Object::iterator Object::find(std::string_view key) noexcept {
  const auto it = std::as_const(*this).find(key);
  return members_.begin() + (it - members_.cbegin());
}

inline bool Object::contains(std::string_view key) const noexcept { return find(key) != end(); }

inline std::size_t Object::count(std::string_view key) const noexcept {
  return contains(key) ? 1 : 0;
}

inline const Value* Object::get(std::string_view key) const noexcept {
  const auto it = find(key);
  return it == end() ? nullptr : &it->second;
}

inline Value& Object::operator[](std::string_view key) {
  const std::size_t i = position(key);
  if (i < members_.size() && members_[i].first == key) return members_[i].second;
  return members_.insert(members_.begin() + i, value_type(std::string(key), Value()))->second;
}

inline std::pair<Object::iterator, bool> Object::insert_or_assign(std::string key, Value value) {
  const std::size_t i = position(key);
  if (i < members_.size() && members_[i].first == key) {
    members_[i].second = std::move(value);
    return {members_.begin() + i, false};
  }
  return {members_.insert(members_.begin() + i, value_type(std::move(key), std::move(value))),
          true};
}

inline std::pair<Object::iterator, bool> Object::emplace(std::string key, Value value) {
  const std::size_t i = position(key);
  if (i < members_.size() && members_[i].first == key) return {members_.begin() + i, false};
  return {members_.insert(members_.begin() + i, value_type(std::move(key), std::move(value))),
          true};
}

inline std::size_t Object::erase(std::string_view key) {
  const std::size_t i = position(key);
  if (i >= members_.size() || members_[i].first != key) return 0;
  members_.erase(members_.begin() + i);
  return 1;
}

inline bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

}  // namespace korvel::json
