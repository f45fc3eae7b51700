// Tests for korvel::json::Object: members stay unique and in ascending byte order whichever way
// they arrive (reader, initializer list, insertion), and lookups find every member of small and
// large objects alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/json/reader.hpp"
#include "korvel/json/value.hpp"

namespace {

using korvel::json::Object;
using korvel::json::Value;

// The member's value, or a text no test expects when the key is absent.
Value member(const Object& object, std::string_view key) {
  const Value* v = object.get(key);
  return v ? *v : Value("<absent>");
}

std::string keys_of(const Object& object) {
  std::string keys;
  for (const auto& [key, value] : object) keys += key + ",";
  return keys;
}

// Three-digit keys (n <= 900) in a shuffled order, each given twice: first the value 0, then its
// index.
std::vector<Object::value_type> shuffled_members(std::size_t n) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < n; ++i) keys.push_back(std::to_string(100 + i));
  std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
  std::vector<Object::value_type> members;
  for (const auto& key : keys) members.emplace_back(key, Value(0));
  for (const auto& key : keys) members.emplace_back(key, Value(std::stoi(key) - 100));
  return members;
}

TEST(JsonObject, MembersInAnyOrderAreSortedAndTheLastOfARepeatedKeyWins) {
  // Small objects take the insertion sort, large ones the merge sort.
  for (const std::size_t n : {std::size_t{1}, std::size_t{5}, std::size_t{8}, std::size_t{9},
                              std::size_t{40}, std::size_t{500}}) {
    const Object object = Object::from_members(shuffled_members(n));
    ASSERT_EQ(object.size(), n);
    std::string expected;
    for (std::size_t i = 0; i < n; ++i) expected += std::to_string(100 + i) + ",";
    EXPECT_EQ(keys_of(object), expected) << n;
    for (std::size_t i = 0; i < n; ++i) {
      const auto it = object.find(std::to_string(100 + i));
      ASSERT_NE(it, object.end()) << n << " " << i;
      EXPECT_EQ(it->second, Value(static_cast<int>(i))) << n << " " << i;
    }
    // Absent keys before, between (a prefix) and after the members.
    for (const char* absent : {"0", "10", "1000", "999", ""}) {
      EXPECT_EQ(object.find(absent), object.end()) << n << " " << absent;
      EXPECT_EQ(object.get(absent), nullptr) << n << " " << absent;
    }
  }
}

TEST(JsonObject, ReaderSortsLargeObjectsAndKeepsTheLastRepeatedValue) {
  std::string text = "{";
  for (const auto& [key, value] : shuffled_members(50)) {
    text += "\"" + key + "\":" + std::to_string(value.as_int()) + ",";
  }
  text.back() = '}';
  const auto parsed = korvel::json::parse(text);
  ASSERT_TRUE(parsed);
  const Object& object = parsed->as_object();
  ASSERT_EQ(object.size(), 50u);
  EXPECT_TRUE(std::is_sorted(object.begin(), object.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));
  EXPECT_EQ(member(object, "149"), Value(49));
}

TEST(JsonObject, InitializerListKeepsTheFirstRepeatedValueAsAMapDoes) {
  const Object object{{"b", 1}, {"a", 2}, {"b", 3}};
  EXPECT_EQ(keys_of(object), "a,b,");
  EXPECT_EQ(member(object, "b"), Value(1));
}

TEST(JsonObject, InsertionKeepsTheOrderAndTellsWhetherAMemberWasAdded) {
  Object object;
  EXPECT_TRUE(object.emplace("m", Value(1)).second);
  EXPECT_FALSE(object.emplace("m", Value(2)).second);  // emplace never replaces
  EXPECT_EQ(member(object, "m"), Value(1));
  EXPECT_TRUE(object.insert_or_assign("\xC3\xA9", Value(3)).second);
  EXPECT_FALSE(object.insert_or_assign("m", Value(4)).second);
  EXPECT_EQ(member(object, "m"), Value(4));
  object["A"] = Value(5);
  EXPECT_TRUE(object["z"].is_null());             // operator[] adds null
  EXPECT_EQ(keys_of(object), "A,m,z,\xC3\xA9,");  // bytes ascending: é (C3 A9) last
  EXPECT_EQ(object.erase("m"), 1u);
  EXPECT_EQ(object.erase("m"), 0u);
  EXPECT_EQ(keys_of(object), "A,z,\xC3\xA9,");
  EXPECT_TRUE(object.contains("A"));
  EXPECT_EQ(object.count("m"), 0u);
  EXPECT_EQ(object, (Object{{"z", nullptr}, {"\xC3\xA9", 3}, {"A", 5}}));
}

// Small objects compare names by length and then as words: every length from empty to past the
// word-sized range, names that differ only in one byte (first, middle, last), and lookups made
// through views into a longer text, which must not read past their end.
TEST(JsonObject, SmallObjectsFindNamesOfEveryLengthAndNoNearMiss) {
  for (std::size_t n = 0; n <= 20; ++n) {
    const std::string name(n, 'k');
    std::vector<std::string> near;  // distinct names of the same length
    for (std::size_t at : {std::size_t{0}, n / 2, n == 0 ? 0 : n - 1}) {
      if (n == 0) break;
      std::string other = name;
      other[at] = 'j';
      if (std::find(near.begin(), near.end(), other) == near.end()) near.push_back(other);
    }
    Object object;
    object.emplace(name, Value(1));
    for (std::size_t i = 0; i < near.size(); ++i) object.emplace(near[i], Value(int(i) + 2));
    object.emplace(name + "x", Value(9));
    ASSERT_LE(object.size(), 8u);

    const std::string text = "[" + name + "]";
    EXPECT_EQ(member(object, std::string_view(text).substr(1, n)), Value(1)) << n;
    for (std::size_t i = 0; i < near.size(); ++i) {
      EXPECT_EQ(member(object, near[i]), Value(int(i) + 2)) << n << " " << near[i];
    }
    if (n > 0) {
      EXPECT_EQ(object.get(std::string(n, 'q')), nullptr) << n;
      EXPECT_EQ(object.get(name.substr(1)), (n == 1 ? object.get("") : nullptr)) << n;
    }
    EXPECT_EQ(member(object, name + "x"), Value(9)) << n;
  }
}

}  // namespace
