// A libFuzzer target for the reading of `bd where --json` output: any input either yields no
// directory or a path without a NUL that reads back the same when written as the "path" member
// of a fresh document. Crashes and sanitizer reports are the findings too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "korvel/json/writer.hpp"
#include "korvel_beads/beads/active_registry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto path = korvel_beads::parse_active_beads_dir(text);
  if (!path) return 0;
  const std::string& native = path->native();
  if (native.find('\0') != std::string::npos) std::abort();
  std::string document = "{\"path\": ";
  korvel::json::write_string(native, document);
  document += "}";
  const auto again = korvel_beads::parse_active_beads_dir(document);
  if (!again || again->native() != native) std::abort();
  return 0;
}
