// korvel::engine value ordering — `<` and friends, and the total order that sorting uses. Equality
// and hashing are Value's own (operator== and Value::hash in value.hpp); all three are defined in
// value_compare.cc.
#pragma once

#include "korvel/engine/error.hpp"
#include "korvel/engine/value.hpp"

namespace korvel::engine {

// Ordering for `<` and friends: numbers with numbers, strings with strings, sequences
// lexicographically. Other pairs fail with InvalidOperation. Returns <0, 0 or >0.
Result<int> compare(const Value& a, const Value& b);

// A total order over all values for sorting: by kind rank first (undefined, none, bool and
// numbers together, strings, bytes, sequences, maps, objects), then by value.
int total_order(const Value& a, const Value& b) noexcept;

}  // namespace korvel::engine
