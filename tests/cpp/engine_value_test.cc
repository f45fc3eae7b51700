// Tests of engine values: the display form, the JSON text, equality across numeric kinds,
// ordering, arithmetic with overflow detected, membership, item lookup, and borrowing of the JSON
// context.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "korvel/engine/object.hpp"
#include "korvel/engine/value.hpp"
#include "korvel/engine/value_ops.hpp"

namespace {

using korvel::engine::BinaryOp;
using korvel::engine::ErrorKind;
using korvel::engine::Int128;
using korvel::engine::kInt128Max;
using korvel::engine::kInt128Min;
using korvel::engine::MapEntries;
using korvel::engine::Value;
using korvel::engine::ValueKind;
namespace json = korvel::json;

// Shorthand for a plain, not-safe string value.
Value str(const char* s) { return Value::from_string(s); }
// Shorthand that builds a sequence value from a vector; the vector is moved in.
Value seq(std::vector<Value> v) { return Value::from_seq(std::move(v)); }

// Serializes v as JSON into a fresh string. On failure it returns "FAIL " plus the error kind's
// text, so a single expected string covers both outcomes.
std::string json_text(const Value& v) {
  std::string out;
  auto r = v.write_json(out);
  // kind_text gives the fixed wording for an error kind, such as "could not serialize to value".
  return r ? out : "FAIL " + std::string(korvel::engine::kind_text(r.error().kind()));
}

// Rules in the expected texts: undefined prints empty, none prints "none", and a whole float keeps
// ".0". Large floats are written in full positional form, so 1e23 prints 24 digits, and small ones
// too, so 1.5e-7 prints as 0.00000015. Bytes that are not valid UTF-8 show the replacement
// character. Strings print bare at the top level but quoted and escaped inside sequences and maps.
TEST(EngineValue, DisplayForm) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<Value, const char*> cases[] = {
      {Value::undefined(), ""},
      {Value::none(), "none"},
      {Value::from_bool(true), "true"},
      {Value::from_bool(false), "false"},
      {Value::from_int(-42), "-42"},
      // Digits are written two at a time: every length, both signs, the 64-bit edges.
      {Value::from_int(0), "0"},
      {Value::from_int(7), "7"},
      {Value::from_int(-7), "-7"},
      {Value::from_int(10), "10"},
      {Value::from_int(99), "99"},
      {Value::from_int(100), "100"},
      {Value::from_int(-1005), "-1005"},
      {Value::from_int(1234567890123), "1234567890123"},
      {Value::from_int(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
      {Value::from_int(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Value::from_int(Int128{std::numeric_limits<std::int64_t>::max()} + 1),
       "9223372036854775808"},
      {Value::from_int(kInt128Max), "170141183460469231731687303715884105727"},
      {Value::from_int(kInt128Min), "-170141183460469231731687303715884105728"},
      {Value::from_float(2.0), "2.0"},
      {Value::from_float(0.5), "0.5"},
      {Value::from_float(1e16), "10000000000000000.0"},
      {Value::from_float(1e23), "100000000000000000000000.0"},
      {Value::from_float(0.000001), "0.000001"},
      {Value::from_float(1.5e-7), "0.00000015"},
      {Value::from_float(-0.0), "-0.0"},
      {Value::from_float(0.1 + 0.2), "0.30000000000000004"},
      {Value::from_float(std::nan("")), "NaN"},
      {Value::from_float(inf), "inf"},
      {Value::from_float(-inf), "-inf"},
      {str("plain \"text\""), "plain \"text\""},
      {Value::from_bytes("ok\xFF"), "ok\xEF\xBF\xBD"},
      {seq({Value::from_int(1), str("a"), Value::none(), Value::from_bool(true),
            Value::from_float(2.5)}),
       "[1, \"a\", none, true, 2.5]"},
      {seq({str("q\"\\")}), "[\"q\\\"\\\\\"]"},
      {seq({}), "[]"},
      {Value::from_map({{str("k"), Value::from_int(1)}, {Value::from_int(2), seq({})}}),
       "{\"k\": 1, 2: []}"},
  };
  // Each pair holds a value and its expected display text.
  for (const auto& [v, text] : cases) EXPECT_EQ(v.to_display(), text);
}

// Integers are written straight into the output after counting their digits: every digit count,
// on both sides of each power of ten, with both signs, appended after text already there.
TEST(EngineValue, IntegersOfEveryDigitCountAppendTheirDigits) {
  // power walks 1, 10, 100 and so on up to 10^18. For each power, four values around it are
  // written, for example 99, 100, 101 and 199 at power 100. At power 1 they are 0, 1, 2 and 1, so
  // zero is covered too. Each value is written with both signs after the prefix "x=", and
  // std::to_string gives the reference.
  for (std::int64_t power = 1;; power *= 10) {
    for (const std::int64_t n : {power - 1, power, power + 1, 2 * power - 1}) {
      for (const std::int64_t v : {n, -n}) {
        // The prefix is there so the check also fails if the writer overwrote text already in the
        // string instead of appending to it.
        std::string out = "x=";
        korvel::engine::write_int(v, out);
        EXPECT_EQ(out, "x=" + std::to_string(v));
      }
    }
    // The check comes after the body, so 10^18 itself is tested. Multiplying 10^18 by 10 would
    // exceed the int64 maximum of about 9.22e18, so the loop stops at that power.
    if (power > std::numeric_limits<std::int64_t>::max() / 10) break;  // 10^18: 19 digits
  }
}

TEST(EngineValue, JsonText) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<Value, const char*> cases[] = {
      {Value::undefined(), "null"},
      {Value::none(), "null"},
      {Value::from_bool(false), "false"},
      {Value::from_int(-7), "-7"},
      {Value::from_float(2.5), "2.5"},
      {Value::from_float(1.0), "1.0"},
      {Value::from_float(0.00001), "0.00001"},
      {Value::from_float(1e15), "1000000000000000.0"},
      {Value::from_float(1e16), "1e+16"},
      {Value::from_float(1.5e-7), "1.5e-7"},
      {Value::from_float(0.000001), "1e-6"},
      {Value::from_float(-1.25e20), "-1.25e+20"},
      {Value::from_float(inf), "null"},
      {Value::from_float(std::nan("")), "null"},
      {str("a\"b\\c\b\t\n\f\r\x01\x1B/\x7F\xC3\xA9"),
       "\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\\u001b/\x7F\xC3\xA9\""},
      {Value::safe_string("s"), "\"s\""},
      {Value::from_bytes("AB"), "[65,66]"},
      {seq({Value::from_int(1), seq({}), Value::none()}), "[1,[],null]"},
      {Value::from_map({{str("b"), Value::from_int(1)}, {str("a"), Value::from_int(2)}}),
       "{\"b\":1,\"a\":2}"},
      {Value::from_map({{Value::from_int(3), str("x")},
                        {Value::from_bool(true), str("y")},
                        {Value::from_float(1.5), str("z")}}),
       "{\"3\":\"x\",\"true\":\"y\",\"1.5\":\"z\"}"},
      {Value::from_map({{Value::none(), str("x")}}), "FAIL could not serialize to value"},
      {Value::from_map({{Value::from_float(inf), str("x")}}), "FAIL could not serialize to value"},
      {seq({Value::from_int(1), Value::from_map({{Value::none(), Value::none()}})}),
       "FAIL could not serialize to value"},
      {korvel::engine::make_namespace(), "FAIL could not serialize to value"},
  };
  // The display form is streamed when a case fails, to identify it.
  for (const auto& [v, text] : cases) EXPECT_EQ(json_text(v), text) << v.to_display();
  // A failed serialization leaves nothing half-written.
  std::string out = "keep";
  // out already holds "keep", and write_json appends to it. The none key nested inside the
  // sequence fails partway through, after some of "[1," could have been written.
  EXPECT_FALSE(
      seq({Value::from_int(1), Value::from_map({{Value::none(), Value::none()}})}).write_json(out));
  EXPECT_EQ(out, "keep");
}

// Equality follows numeric value across kinds: 1, 1.0 and true are all equal, but 2 is not equal
// to true, and the text "1" is not equal to the number 1. Safe and plain strings compare by text
// alone, and none differs from undefined. Sequences compare element by element with the same
// numeric rule, and maps compare regardless of entry order.
TEST(EngineValue, EqualityFollowsPython) {
  EXPECT_EQ(Value::from_int(1), Value::from_float(1.0));
  EXPECT_EQ(Value::from_int(1), Value::from_bool(true));
  EXPECT_FALSE(Value::from_int(2) == Value::from_bool(true));
  EXPECT_FALSE(Value::from_int(1) == str("1"));
  EXPECT_EQ(str("a"), Value::safe_string("a"));
  EXPECT_FALSE(Value::none() == Value::undefined());
  EXPECT_EQ(seq({Value::from_int(1), str("x")}), seq({Value::from_float(1.0), str("x")}));
  EXPECT_EQ(Value::from_map({{str("a"), Value::from_int(1)}, {str("b"), Value::from_int(2)}}),
            Value::from_map({{str("b"), Value::from_int(2)}, {str("a"), Value::from_int(1)}}));
  // Integers beyond double precision compare exactly.
  EXPECT_FALSE(Value::from_int((Int128(1) << 60) + 1) == Value::from_float(std::ldexp(1.0, 60)));
  // NaN is unequal to itself, as in IEEE 754.
  EXPECT_FALSE(Value::from_float(std::nan("")) == Value::from_float(std::nan("")));
}

// The 40 entries use keys 0 to 19 twice: first with value i, then with i + 20. The map ends up
// with 20 keys in first-seen order, each holding its later value, so key 5 holds 25. The float key
// 3.0 equals the int key 3, so it replaces that value with "three" without adding a key. true
// equals 1, so looking it up finds 21.
TEST(EngineValue, MapsKeepFirstPositionAndLastValue) {
  MapEntries entries;
  for (int i = 0; i < 40; ++i) entries.emplace_back(Value::from_int(i % 20), Value::from_int(i));
  entries.emplace_back(Value::from_float(3.0), str("three"));
  Value m = Value::from_map(std::move(entries));
  EXPECT_EQ(m.map_len(), 20u);
  EXPECT_EQ(m.get_item(Value::from_int(5)), Value::from_int(25));
  EXPECT_EQ(m.get_item(Value::from_int(3)), str("three"));
  EXPECT_EQ(m.get_item(Value::from_bool(true)), Value::from_int(21));
  // A missing key gives undefined rather than an error.
  EXPECT_TRUE(m.get_item(Value::from_int(99)).is_undefined());
  EXPECT_EQ(m.map_keys()[0], Value::from_int(0));
  EXPECT_EQ(m.map_keys()[19], Value::from_int(19));
}

// Overflow at the 128-bit edges. 2^100 * 2^27 = 2^127 does not fit, while 2^100 * 2^26 = 2^126
// does. 3^80 fits and 3^81 does not. A negative exponent gives a float (2 ** -2 = 0.25), and 0 to
// a negative power fails. kInt128Min // -1 would be 2^127 and fails, but kInt128Min % -1 is 0.
// Modulo takes the sign of the divisor: -7 % 2 = 1, 7 % -2 = -1, 3 % -1.5 = -0.0. 1 // 0.1 is 9.0,
// because the double nearest 0.1 is slightly above one tenth.
TEST(EngineValue, ArithmeticAndOverflow) {
  struct Case {
    BinaryOp op;
    Value a, b;
    const char* expected;  // display form, or the error kind text
  };
  // Returns the result's display form, or the error kind's text, so both outcomes compare as one
  // string.
  auto run = [](const Case& c) {
    auto r = korvel::engine::binary_op(c.op, c.a, c.b);
    return r ? r->to_display() : std::string(korvel::engine::kind_text(r.error().kind()));
  };
  const Case cases[] = {
      {BinaryOp::Add, Value::from_int(kInt128Max), Value::from_int(1), "invalid operation"},
      {BinaryOp::Sub, Value::from_int(kInt128Min), Value::from_int(1), "invalid operation"},
      {BinaryOp::Mul, Value::from_int(Int128(1) << 100), Value::from_int(Int128(1) << 27),
       "invalid operation"},
      {BinaryOp::Mul, Value::from_int(Int128(1) << 100), Value::from_int(Int128(1) << 26),
       "85070591730234615865843651857942052864"},
      {BinaryOp::Pow, Value::from_int(3), Value::from_int(81), "invalid operation"},
      {BinaryOp::Pow, Value::from_int(3), Value::from_int(80),
       "147808829414345923316083210206383297601"},
      {BinaryOp::Pow, Value::from_int(2), Value::from_int(126),
       "85070591730234615865843651857942052864"},
      {BinaryOp::Pow, Value::from_int(2), Value::from_int(-2), "0.25"},
      {BinaryOp::Pow, Value::from_int(0), Value::from_int(-1), "invalid operation"},
      {BinaryOp::Pow, Value::from_float(0.0), Value::from_float(-2), "invalid operation"},
      {BinaryOp::FloorDiv, Value::from_int(kInt128Min), Value::from_int(-1), "invalid operation"},
      {BinaryOp::Mod, Value::from_int(kInt128Min), Value::from_int(-1), "0"},
      {BinaryOp::FloorDiv, Value::from_int(-7), Value::from_int(2), "-4"},
      {BinaryOp::Mod, Value::from_int(-7), Value::from_int(2), "1"},
      {BinaryOp::Mod, Value::from_int(7), Value::from_int(-2), "-1"},
      {BinaryOp::FloorDiv, Value::from_float(1), Value::from_float(0.1), "9.0"},
      {BinaryOp::Mod, Value::from_float(-3.0), Value::from_int(3), "0.0"},
      {BinaryOp::Mod, Value::from_int(3), Value::from_float(-1.5), "-0.0"},
      {BinaryOp::Div, Value::from_int(1), Value::from_int(0), "invalid operation"},
      {BinaryOp::Div, Value::from_int(9), Value::from_int(3), "3.0"},
      {BinaryOp::Add, Value::from_bool(true), Value::from_bool(true), "2"},
      {BinaryOp::Add, str("a"), Value::from_int(1), "invalid operation"},
      {BinaryOp::Add, Value::safe_string("a"), Value::safe_string("b"), "ab"},
      {BinaryOp::Mul, seq({Value::from_int(1)}), Value::from_int(3), "[1, 1, 1]"},
      {BinaryOp::Mul, Value::from_int(2), str("xy"), "xyxy"},
  };
  // A failing row streams its left operand's display form.
  for (const auto& c : cases) EXPECT_EQ(run(c), c.expected) << c.a.to_display();
  // Adding two safe strings keeps the safe mark, while adding a safe string to a plain one drops
  // it.
  EXPECT_TRUE(
      korvel::engine::binary_op(BinaryOp::Add, Value::safe_string("a"), Value::safe_string("b"))
          ->is_safe());
  EXPECT_FALSE(
      korvel::engine::binary_op(BinaryOp::Add, Value::safe_string("a"), str("b"))->is_safe());
  // Negating kInt128Min would give 2^127, which is out of range, so negate fails.
  EXPECT_FALSE(korvel::engine::negate(Value::from_int(kInt128Min)).has_value());
}

// compare orders an int and a float by value, strings by their text, and sequences element by
// element and then by length, so [1] comes before [1, 0]. Comparing a string with an int fails
// with InvalidOperation.
TEST(EngineValue, OrderingAndMembership) {
  using korvel::engine::compare;
  using korvel::engine::contains;
  EXPECT_LT(*compare(Value::from_int(1), Value::from_float(1.5)), 0);
  EXPECT_GT(*compare(str("b"), str("a")), 0);
  EXPECT_LT(*compare(seq({Value::from_int(1)}), seq({Value::from_int(1), Value::from_int(0)})), 0);
  EXPECT_EQ(compare(str("a"), Value::from_int(1)).error().kind(), ErrorKind::InvalidOperation);
  // The total order used for sorting never fails and groups kinds.
  EXPECT_LT(korvel::engine::total_order(Value::none(), Value::from_int(0)), 0);
  EXPECT_LT(korvel::engine::total_order(Value::from_int(5), str("a")), 0);
  // Membership means a substring for strings, numeric equality for sequence elements (2.0 is found
  // among [2]) and key presence for maps. An undefined container holds nothing, and an int
  // container makes contains fail.
  EXPECT_TRUE(*contains(str("hello"), str("ell")));
  EXPECT_TRUE(*contains(seq({Value::from_int(2)}), Value::from_float(2.0)));
  EXPECT_TRUE(*contains(Value::from_map({{str("k"), Value::none()}}), str("k")));
  EXPECT_FALSE(*contains(Value::undefined(), str("k")));
  EXPECT_FALSE(contains(Value::from_int(3), Value::from_int(3)).has_value());
}

// from_json_object wraps the JSON tree instead of copying it, so o must outlive v. The uint64
// maximum 18446744073709551615 is above the int64 range and still comes back whole, in both
// display and JSON output.
TEST(EngineValue, JsonContextIsBorrowed) {
  json::Object o;
  o["name"] = "a fairly long string that is not stored inline";
  o["list"] = json::Array{1, 2.5, "x", nullptr, true};
  o["n"] = static_cast<std::uint64_t>(18446744073709551615ULL);
  const Value v = Value::from_json_object(o);
  ASSERT_TRUE(v.is_map());
  EXPECT_EQ(v.map_len(), 3u);
  // The string value points at the JSON tree's own text: nothing was copied.
  EXPECT_EQ(v.get_attr("name").as_str()->data(), o["name"].as_string().data());
  const Value list = v.get_attr("list");
  EXPECT_EQ(list.to_display(), "[1, 2.5, \"x\", none, true]");
  // Index -1 counts from the end of the list, giving true.
  EXPECT_EQ(list.get_item(Value::from_int(-1)), Value::from_bool(true));
  EXPECT_EQ(v.get_attr("n").to_display(), "18446744073709551615");
  // The expected keys come out as list, n, name, which is not the order in which they were
  // assigned to o.
  EXPECT_EQ(json_text(v),
            "{\"list\":[1,2.5,\"x\",null,true],\"n\":18446744073709551615,"
            "\"name\":\"a fairly long string that is not stored inline\"}");
}

// Undefined, none, 0.0, the empty string and the empty sequence are false, while the one-character
// string "0" is true.
TEST(EngineValue, TruthinessAndLength) {
  EXPECT_FALSE(Value::undefined().is_true());
  EXPECT_FALSE(Value::none().is_true());
  EXPECT_FALSE(Value::from_float(0.0).is_true());
  EXPECT_FALSE(str("").is_true());
  EXPECT_TRUE(str("0").is_true());
  EXPECT_FALSE(seq({}).is_true());
  // String length counts code points, so "h\xC3\xA9!" is 3, while the same bytes as a bytes value
  // count 4. An int has no length, so len returns no value.
  EXPECT_EQ(*str("h\xC3\xA9!").len(), 3u);  // characters, not bytes
  EXPECT_EQ(*Value::from_bytes("h\xC3\xA9!").len(), 4u);
  EXPECT_FALSE(Value::from_int(3).len().has_value());
  // Index 1 on a string returns a whole code point: the two bytes of é.
  EXPECT_EQ(str("h\xC3\xA9!").get_item(Value::from_int(1)), str("\xC3\xA9"));
}

// Short text is packed inline word by word: every length up to and past the inline limit keeps
// exactly its own bytes, whatever lies around them, with its kind and safe mark, through copies
// and moves.
TEST(EngineValue, ShortTextKeepsItsBytesAtEveryLength) {
  // The buffer holds 40 distinct bytes starting at 'A', so each slice differs from its neighbours.
  // Lengths 0 to 18 at offsets 0, 1, 7 and 13 give each length several alignments in memory. Each
  // slice is built four ways: plain, safe, borrowed and bytes.
  std::string buffer;
  for (int i = 0; i < 40; ++i) buffer += static_cast<char>('A' + i);
  for (std::size_t n = 0; n <= 18; ++n) {
    for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{13}}) {
      const std::string_view text(buffer.data() + at, n);
      SCOPED_TRACE(testing::Message() << "length " << n << " at " << at);
      const Value plain = Value::from_string(text);
      const Value safe = Value::safe_string(text);
      const Value borrowed = Value::borrowed_string(text);
      const Value bytes = Value::from_bytes(std::string(text));
      EXPECT_EQ(plain.str(), text);
      EXPECT_EQ(borrowed.str(), text);
      EXPECT_FALSE(plain.is_safe());
      EXPECT_TRUE(safe.is_safe());
      EXPECT_EQ(*bytes.as_bytes(), text);
      // A bytes value does not read as a string.
      EXPECT_FALSE(bytes.as_str().has_value());
      Value copy = safe;
      Value moved = std::move(copy);
      EXPECT_EQ(moved.str(), text);
      EXPECT_TRUE(moved.is_safe());
      // The moved-from value is left undefined.
      EXPECT_TRUE(copy.is_undefined());
      // The safe mark plays no part in equality, so the moved safe copy equals the plain value.
      EXPECT_EQ(moved, plain);
    }
  }
  // Bytes of every value, including zero bytes and the high half.
  std::string all;
  // all holds every byte value from 0 to 255 in order, so the windows include zero bytes and bytes
  // from 0x80 up.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // at + 16 <= 256 keeps every 16-byte window in bounds, so the last window starts at 240. The
  // 3-byte window starting at the same offset checks a short length over the same bytes.
  for (std::size_t at = 0; at + 16 <= all.size(); at += 5) {
    EXPECT_EQ(Value::from_string(std::string_view(all).substr(at, 16)).str(),
              std::string_view(all).substr(at, 16));
    EXPECT_EQ(Value::from_string(std::string_view(all).substr(at, 3)).str(),
              std::string_view(all).substr(at, 3));
  }
}

// Integers keep both halves of their 128 bits through copies and moves.
TEST(EngineValue, IntegersKeepAllTheirBits) {
  // The values set each 64-bit half on its own. 2^64 has only the high half set, 2^64 - 1 only the
  // low half, and -1 every bit. The extremes are included, along with a product large enough to
  // reach into both halves.
  for (Int128 i :
       {Int128{0}, Int128{-1}, Int128{1} << 64, (Int128{1} << 64) - 1, -(Int128{1} << 64),
        kInt128Max, kInt128Min, Int128{0x1234567890abcdefLL} * 0x1000003}) {
    const Value v = Value::from_int(i);
    Value copy = v;
    const Value moved = std::move(copy);
    EXPECT_EQ(moved.as_int(), i);
    EXPECT_TRUE(moved.is_int());
  }
  EXPECT_TRUE(Value::from_bool(true).as_bool());
  EXPECT_FALSE(Value::from_bool(false).as_bool());
}

// An object lives as long as its last holder, whether it was built in its value (make_object) or
// handed over as a shared object, and the pointer a value gives out keeps it alive.
TEST(EngineValue, ObjectsLiveAsLongAsTheirLastHolder) {
  class Counted final : public korvel::engine::Object {
   public:
    // Counted adds one to the shared counter when it is built and takes one away when it is
    // destroyed, so alive counts the instances still living.
    explicit Counted(int* alive) : alive_(alive) { ++*alive_; }
    ~Counted() override { --*alive_; }
    std::string_view type_name() const override { return "counted"; }

   private:
    int* alive_;
  };
  int alive = 0;
  std::shared_ptr<korvel::engine::Object> kept;
  {
    // built is constructed inside its value by make_object, while shared hands over an object that
    // already lives in a shared_ptr.
    const Value built = Value::make_object<Counted>(&alive);
    const Value shared = Value::from_object(std::make_shared<Counted>(&alive));
    EXPECT_EQ(alive, 2);
    Value copy = built;
    // object_ptr returns a shared_ptr that keeps the object alive after every value holding it has
    // gone.
    kept = copy.object_ptr();
    EXPECT_EQ(kept.get(), built.as_object());
    EXPECT_EQ(shared.object_ptr().get(), shared.as_object());
    EXPECT_EQ(built.as_object()->type_name(), "counted");
  }
  EXPECT_EQ(alive, 1);  // the shared one is gone; the built one is held by `kept`
  // Releasing the last holder destroys the built object, bringing the count back to zero.
  kept.reset();
  EXPECT_EQ(alive, 0);
}

}  // namespace
