// korvel::engine::append_long_text: the out-of-line copy of long texts for append_text.
#include "korvel/engine/output.hpp"

namespace korvel::engine {

void append_long_text(std::string& out, std::string_view text) { out.append(text); }

}  // namespace korvel::engine
