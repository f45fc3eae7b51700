// korvel_beads::os_error_text — the display text of an operating-system error number,
// "{description} (os error {code})", shared by the runner's errors and formula rendering.
#pragma once

#include <string>

namespace korvel_beads {

// The system's description of `code` (thread-safe), or "Unknown error {code}" without one.
std::string os_error_description(int code);

// "{description} (os error {code})".
std::string os_error_text(int code);

}  // namespace korvel_beads
