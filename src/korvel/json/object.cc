// korvel::json::Object construction from members in any order: sorted once, repeated keys
// resolved, so that lookups can rely on ascending byte order.
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "korvel/json/value.hpp"

namespace korvel::json {

namespace {
// Sorts members by key, keeping of each repeated key its first or its last value.
void sort_members(std::vector<Object::value_type>& members, bool keep_last) {
  const auto less = [](const Object::value_type& a, const Object::value_type& b) {
    return a.first < b.first;
  };
  if (members.size() <= 16) {
    // Most objects are small, and often sorted already: an insertion sort (stable, so the
    // order of repeated keys holds) without the merge sort's buffer.
    for (std::size_t i = 1; i < members.size(); ++i) {
      if (!less(members[i], members[i - 1])) continue;
      Object::value_type moving = std::move(members[i]);
      std::size_t j = i;
      for (; j > 0 && less(moving, members[j - 1]); --j) members[j] = std::move(members[j - 1]);
      members[j] = std::move(moving);
    }
  } else if (!std::is_sorted(members.begin(), members.end(), less)) {
    std::stable_sort(members.begin(), members.end(), less);
  }
  std::size_t out = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (out > 0 && members[out - 1].first == members[i].first) {
      if (keep_last) members[out - 1].second = std::move(members[i].second);
      continue;
    }
    if (out != i) members[out] = std::move(members[i]);
    ++out;
  }
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(out), members.end());
}
}  // namespace

Object::Object(std::initializer_list<value_type> members) : members_(members) {
  sort_members(members_, false);
}

Object Object::from_members(std::vector<value_type> members) {
  Object o;
  o.members_ = std::move(members);
  sort_members(o.members_, true);
  return o;
}

}  // namespace korvel::json
