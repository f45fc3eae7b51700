// CaptureTracker and StreamCapture: the bookkeeping and the reading of the child's two pipes.
#include "korvel_beads/runner/capture.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "korvel_beads/os/eintr.hpp"
#include "korvel_beads/runner/process_output.hpp"

namespace korvel_beads::detail {

// A LimitExceeded event sets OverLimit from any state. A Finished event is first stored in its
// stream's slot, then picks the state: OverLimit when the result is truncated, CaptureFailed when
// it failed (unless already OverLimit), else Complete once both slots hold results and nothing has
// changed the state. For example, if stdout finishes cleanly and then stderr fails, the state ends
// CaptureFailed.
void CaptureTracker::apply(CaptureEvent event) {
  if (std::holds_alternative<LimitExceeded>(event)) {
    state_ = CaptureState::OverLimit;
    return;
  }
  Finished& finished = std::get<Finished>(event);
  // Read before the result is moved into the slot below, which would leave these flags unreadable.
  const bool truncated = finished.result && finished.result->truncated;
  const bool failed = !finished.result;
  slot(finished.stream) = std::move(finished.result);
  if (truncated) {
    state_ = CaptureState::OverLimit;
  } else if (failed) {
    if (state_ != CaptureState::OverLimit) state_ = CaptureState::CaptureFailed;
  } else if (!pending() && state_ == CaptureState::Running) {
    state_ = CaptureState::Complete;
  }
}

void StreamCapture::read_once(CaptureTracker& tracker) {
  char scratch[READ_CHUNK_BYTES];
  const ssize_t n =
      os::retry_on_eintr([&] { return ::read(pipe_.get(), scratch, sizeof scratch); });
  // Zero means end-of-file and hands over what was kept; a negative count turns errno into the
  // error before the pipe is closed, since the close could change errno.
  if (n <= 0) {
    CaptureResult result = n == 0 ? CaptureResult(std::move(captured_))
                                  : CaptureResult(std::unexpected(RunnerError::from_os(errno)));
    pipe_.reset();
    tracker.apply(Finished{stream_, std::move(result)});
    return;
  }
  const std::size_t got = static_cast<std::size_t>(n);
  // The min keeps the subtraction from wrapping once the kept bytes reach the limit, so room
  // becomes 0. With 10 bytes of room and 8192 read, 10 are kept, truncated is set and
  // LimitExceeded is sent only this once.
  const std::size_t room =
      CAPTURE_LIMIT_BYTES - std::min(CAPTURE_LIMIT_BYTES, captured_.bytes.size());
  captured_.bytes.append(scratch, std::min(room, got));
  if (got > room && !captured_.truncated) {
    // Reported at once so that run() kills the group while the pipe keeps being drained.
    captured_.truncated = true;
    tracker.apply(LimitExceeded{});
  }
}

}  // namespace korvel_beads::detail
