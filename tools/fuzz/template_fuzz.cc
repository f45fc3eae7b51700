// A libFuzzer target for the template engine: the first byte picks the escape mode and the
// template's file name (and so its escaping), the rest is the template's source, rendered with a
// small context of every JSON kind. Crashes, sanitizer reports and hangs are the findings; a
// render error is an ordinary outcome.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "korvel/json/reader.hpp"
#include "korvel/renderer/renderer.hpp"

namespace {

const korvel::json::Object& context() {
  static const korvel::json::Object object = [] {
    auto parsed = korvel::json::parse(R"({
      "name": "wid\"get<&>", "n": 3, "big": 9223372036854775807, "ratio": 0.375,
      "flag": true, "none": null, "empty": "", "list": [1, "two", 3.5, [4], {"k": "v"}],
      "map": {"a": 1, "b": [2, 3], "c": {"d": "e"}},
      "items": [{"name": "x", "n": 2, "tags": ["p", "q"]}, {"name": "y", "n": 1, "tags": []}]
    })");
    return parsed ? parsed->as_object() : korvel::json::Object{};
  }();
  return object;
}

constexpr std::string_view kNames[] = {"t.txt", "t.formula.toml", "t.formula.json", "t.html"};
constexpr korvel::EscapeMode kModes[] = {korvel::EscapeMode::LegacyJson,
                                         korvel::EscapeMode::Standard, korvel::EscapeMode::Toml};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t pick = data[0];
  const std::string_view source(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto renderer = korvel::Renderer::with_delimiters_and_escape_mode(
      "{{{", "}}}", kModes[pick % std::size(kModes)]);
  if (!renderer) return 0;
  (void)renderer->render_named(kNames[(pick / 3) % std::size(kNames)], source, context());
  return 0;
}
