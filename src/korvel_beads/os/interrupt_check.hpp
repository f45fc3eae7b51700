// korvel_beads::InterruptCheck — the question that long waits (a child that runs) and long work (a
// rendering) ask at least every INTERRUPT_CHECK_INTERVAL: "should this call stop now?". The host
// sets it up (the Python binding answers from pending signal handlers); an empty check never stops
// anything and costs nothing.
#pragma once

#include <chrono>
#include <functional>

namespace korvel_beads {

using InterruptCheck = std::function<bool()>;

// The longest a call that has a check waits between two questions (half the 50 ms that a host
// may promise, so that a signal ends a call well within 100 ms even on a busy machine).
inline constexpr std::chrono::milliseconds INTERRUPT_CHECK_INTERVAL{25};

}  // namespace korvel_beads
