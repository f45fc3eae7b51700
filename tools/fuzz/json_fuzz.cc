// A libFuzzer target for the JSON reader: any input either fails to parse or reads as a value
// whose written text reads back as the same value and writes as the same text again (the writer's
// text is a fixed point). Crashes, sanitizer reports and a broken round trip are the findings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "korvel/json/reader.hpp"
#include "korvel/json/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = korvel::json::parse(text);
  if (!value) return 0;
  const std::string written = korvel::json::write(*value);
  auto again = korvel::json::parse(written);
  if (!again || !(*again == *value)) std::abort();
  if (korvel::json::write(*again) != written) std::abort();
  return 0;
}
