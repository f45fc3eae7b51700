// builtins_call_args_test — map and select hold the arguments they pass to their filter or test
// inline up to four (the item and three more) and on the heap past that; on both sides of that
// bound every item gets the same arguments, and a test given too many fails alike. Expected
// text of the successes is Jinja2 3.1's.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "korvel/engine/environment.hpp"
#include "korvel/engine/error.hpp"
#include "korvel/json/value.hpp"

namespace korvel::engine {
namespace {

struct Case {
  std::string_view source, expected;
};

Result<std::string> render(std::string_view source) {
  Environment env;
  return env.render_named_str("t", source, json::Object{});
}

TEST(BuiltinsCallArgsTest, ArgumentsAroundTheInlineBound) {
  static constexpr Case kCases[] = {
      {"{{ ['a-b', 'c-d-e']|map('replace', '-', '+')|join(',') }}", "a+b,c+d+e"},
      {"{{ ['a-b', 'c-d-e']|map('replace', '-', '+', 1)|join(',') }}", "a+b,c+d-e"},
      {"{{ ['%s-%s-%s', '%s+%s+%s']|map('format', 1, 2, 3)|join(',') }}", "1-2-3,1+2+3"},
      {"{{ ['%s-%s-%s-%s', '%s+%s+%s+%s']|map('format', 1, 2, 3, 4)|join(',') }}",
       "1-2-3-4,1+2+3+4"},
      {"{{ [1, 2, 3]|select('in', [3, 1])|join(',') }}", "1,3"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    auto out = render(c.source);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(*out, c.expected);
  }
  static constexpr Case kFailures[] = {
      {"{{ [1, 2, 3]|select('eq', 1, 2, 3)|join(',') }}",
       "too many arguments: comparison() takes at most 2 arguments (4 given) (in t:1)"},
      {"{{ [1, 2, 3]|select('eq', 1, 2, 3, 4)|join(',') }}",
       "too many arguments: comparison() takes at most 2 arguments (5 given) (in t:1)"},
      {"{{ [{'a': 1}, {'a': 2}]|rejectattr('a', 'in', [1], 2, 3)|list }}",
       "too many arguments: in() takes at most 2 arguments (4 given) (in t:1)"},
      {"{{ [{'a': 1}, {'a': 2}]|rejectattr('a', 'in', [1], 2, 3, 4)|list }}",
       "too many arguments: in() takes at most 2 arguments (5 given) (in t:1)"},
  };
  for (const Case& c : kFailures) {
    SCOPED_TRACE(c.source);
    auto out = render(c.source);
    ASSERT_FALSE(out) << *out;
    EXPECT_EQ(out.error().display(), c.expected);
  }
}

}  // namespace
}  // namespace korvel::engine
