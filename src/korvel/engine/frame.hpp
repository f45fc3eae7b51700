// Internal to the engine: detail::Frame, one scope of a rendering (a loop iteration, a macro call,
// a with or filter block, the template's top level), whose bindings the evaluator looks up from
// the innermost frame outwards.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/engine/ast.hpp"
#include "korvel/engine/value.hpp"

namespace korvel::engine::detail {

// One scope: a few bindings stored inline, more on the heap.
class Frame {
 public:
  explicit Frame(Frame* parent = nullptr) noexcept : parent_(parent) {}
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  Frame* parent() const noexcept { return parent_; }
  void set_parent(Frame* parent) noexcept { parent_ = parent; }
  const Value* find(std::string_view name) const noexcept {
    for (std::uint32_t i = n_inline_; i-- > 0;) {
      if (same_name(inline_[i].first, name)) return &inline_[i].second;
    }
    return more_.empty() ? nullptr : find_more(name);
  }
  void set(std::string_view name, Value value);
  void clear() noexcept;
  // Drops every binding after the first `keep`.
  void truncate(std::uint32_t keep) noexcept {
    if (!more_.empty()) more_.clear();
    while (n_inline_ > keep) inline_[--n_inline_].second = Value();
  }
  // Appends a binding known not to be present yet.
  void push(std::string_view name, Value value) {
    if (n_inline_ < kInline) {
      inline_[n_inline_].first = name;
      inline_[n_inline_].second = std::move(value);
      ++n_inline_;
      return;
    }
    more_.emplace_back(name, std::move(value));
  }
  // The value of the first binding (the frame must have one).
  const Value& first_value() const noexcept { return inline_[0].second; }
  // When the frame's first two bindings are `first` and `second` (a loop iteration's `loop` and
  // its target), drops every later one (what the body bound) and returns the second's value;
  // otherwise nullptr.
  Value* keep_pair(std::string_view first, std::string_view second) noexcept {
    if (n_inline_ < 2 || !same_name(inline_[0].first, first) ||
        !same_name(inline_[1].first, second)) {
      return nullptr;
    }
    if (n_inline_ > 2 || !more_.empty()) truncate(2);
    return &inline_[1].second;
  }
  // Calls f(name, value) for each binding.
  template <class F>
  void for_each(F&& f) const {
    for (std::uint32_t i = 0; i < n_inline_; ++i) f(inline_[i].first, inline_[i].second);
    for (const auto& [k, v] : more_) f(k, v);
  }

 private:
  const Value* find_more(std::string_view name) const noexcept;

  static constexpr std::uint32_t kInline = 4;
  Frame* parent_;
  std::uint32_t n_inline_ = 0;
  std::pair<std::string_view, Value> inline_[kInline];
  std::vector<std::pair<std::string_view, Value>> more_;
};

}  // namespace korvel::engine::detail
