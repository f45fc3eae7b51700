// Hand-written C++ that produces the output of a generated benchmark template from the same JSON
// context, without any template engine: the floor any engine's render time could approach, timed
// beside korvel and Jinja2 so that their times can be read against it.
#pragma once

#include <string>
#include <string_view>

#include "korvel/json/value.hpp"

namespace bench {

// Writes the output of the named case into `out`; false when the case has no hand-written form
// or the context is not shaped as its generator wrote it.
using HandWritten = bool (*)(const korvel::json::Object& context, std::string& out);

// The release-train formula of formula.toml.j2 in Toml mode (hand_written_formula.cc).
bool formula_toml(const korvel::json::Object& context, std::string& out);

// The hand-written form of `case_name`, or nullptr.
HandWritten hand_written_for(std::string_view case_name);

}  // namespace bench
