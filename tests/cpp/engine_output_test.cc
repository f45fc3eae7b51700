// Tests of the rendering's output: short writes are copied by fixed-size moves, so every length
// must keep exactly its own bytes, in order, across the string's growth; a write past the bound
// is refused and leaves the text as it was.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "korvel/engine/output.hpp"

namespace {

using korvel::engine::append_text;
using korvel::engine::ErrorKind;
using korvel::engine::Output;

TEST(EngineOutput, WritesOfEveryLengthKeepTheirBytes) {
  std::string source;
  for (int i = 0; i < 64; ++i) source += static_cast<char>(i * 7 + 1);
  std::string out, expected;
  // Each length from 0 to past the short-copy limit, from each offset, appended in turn: the
  // string grows through several capacities along the way.
  for (std::size_t n = 0; n <= 20; ++n) {
    for (std::size_t at = 0; at + n <= source.size(); at += 9) {
      const std::string_view text(source.data() + at, n);
      append_text(out, text);
      expected.append(text);
      ASSERT_EQ(out, expected) << "length " << n << " at " << at;
    }
  }
  // Into a string whose spare capacity is exactly the text, and one with none to spare.
  for (std::size_t n = 1; n <= 17; ++n) {
    std::string exact;
    exact.reserve(40);
    exact.assign(exact.capacity() - n, 'x');
    append_text(exact, std::string_view(source).substr(3, n));
    EXPECT_EQ(exact, std::string(exact.size() - n, 'x') + source.substr(3, n));
    std::string full(15, 'y');
    append_text(full, std::string_view(source).substr(5, n));
    EXPECT_EQ(full, std::string(15, 'y') + source.substr(5, n));
  }
}

// Long texts take the out-of-line copy: lengths on both sides of where it starts.
TEST(EngineOutput, LongWritesKeepTheirBytes) {
  std::string source;
  for (std::size_t i = 0; i < 5000; ++i) source += static_cast<char>(i * 31 + 7);
  std::string out = "head";
  std::string expected = out;
  using korvel::engine::kLongText;
  for (std::size_t n : {kLongText - 1, kLongText, kLongText + 1, std::size_t{4999}}) {
    append_text(out, std::string_view(source).substr(1, n));
    expected.append(source, 1, n);
    ASSERT_EQ(out, expected) << "length " << n;
  }
}

TEST(EngineOutput, AWritePastTheBoundIsRefusedAndTakesNothing) {
  std::string target = "abc";
  Output out(target, 10);
  ASSERT_TRUE(out.write("defg"));
  const auto refused = out.write("hijk");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::WriteFailure);
  EXPECT_EQ(target, "abcdefg");
  EXPECT_TRUE(out.write("hij"));
  EXPECT_EQ(target, "abcdefghij");
}

}  // namespace
