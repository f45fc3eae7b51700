// detail::Frame — the bindings of one scope past its inline slots (see frame.hpp).
#include "korvel/engine/frame.hpp"

namespace korvel::engine::detail {

// Reached from find only after every inline slot misses and only when more_ holds bindings.
const Value* Frame::find_more(std::string_view name) const noexcept {
  for (const auto& [k, v] : more_) {
    if (same_name(k, name)) return &v;
  }
  return nullptr;
}

// Overwrites an existing binding of the same name, inline first, then heap, so each name stays
// bound once; only a new name takes the next inline slot, or goes to more_ once all four are used.
void Frame::set(std::string_view name, Value value) {
  for (std::uint32_t i = 0; i < n_inline_; ++i) {
    if (same_name(inline_[i].first, name)) {
      inline_[i].second = std::move(value);
      return;
    }
  }
  for (auto& [k, v] : more_) {
    if (same_name(k, name)) {
      v = std::move(value);
      return;
    }
  }
  if (n_inline_ < kInline) {
    inline_[n_inline_].first = name;
    inline_[n_inline_].second = std::move(value);
    ++n_inline_;
    return;
  }
  more_.emplace_back(name, std::move(value));
}

void Frame::clear() noexcept {
  // Resetting each used value releases what it held; the stale names are left, since later writes
  // overwrite them.
  for (std::uint32_t i = 0; i < n_inline_; ++i) inline_[i].second = Value();
  n_inline_ = 0;
  more_.clear();
}

}  // namespace korvel::engine::detail
