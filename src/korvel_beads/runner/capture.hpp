// korvel_beads::detail capture — run()'s side of the child's two output pipes: StreamCapture reads
// one pipe (keep CAPTURE_LIMIT_BYTES, discard the rest, report the first breach at once), and
// CaptureTracker is run()'s bookkeeping of what the two streams reported. run() drives both pipes
// from one poll loop on the caller's thread. Internal to the runner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "korvel_beads/os/fd.hpp"
#include "korvel_beads/runner/process_output.hpp"
#include "korvel_beads/runner/runner_error.hpp"

namespace korvel_beads::detail {

inline constexpr std::size_t READ_CHUNK_BYTES = 8192;

enum class OutputStream : std::uint8_t { Stdout = 0, Stderr = 1 };

// The first bytes a stream delivered (at most CAPTURE_LIMIT_BYTES), and whether more came.
struct CapturedStream {
  std::string bytes;
  bool truncated = false;
};

using CaptureResult = std::expected<CapturedStream, RunnerError>;

// Reported at most once per stream, when it first delivers a byte beyond the limit.
struct LimitExceeded {};
// Reported exactly once per stream, at its end-of-file or its first read error.
struct Finished {
  OutputStream stream;
  CaptureResult result;
};
using CaptureEvent = std::variant<LimitExceeded, Finished>;

enum class CaptureState : std::uint8_t {
  Running = 0,
  OverLimit = 1,
  CaptureFailed = 2,
  Complete = 3
};

class CaptureTracker {
 public:
  // Running → OverLimit, Running → CaptureFailed, CaptureFailed → OverLimit, Running → Complete;
  // OverLimit is final.
  void apply(CaptureEvent event);

  bool pending() const noexcept { return !stdout_ || !stderr_; }
  CaptureState state() const noexcept { return state_; }
  // Empty while the stream's Finished event has not arrived.
  std::optional<CaptureResult>& slot(OutputStream stream) noexcept {
    return stream == OutputStream::Stdout ? stdout_ : stderr_;
  }

 private:
  std::optional<CaptureResult> stdout_;
  std::optional<CaptureResult> stderr_;
  CaptureState state_ = CaptureState::Running;
};

// One output pipe of the child and what it has delivered so far.
class StreamCapture {
 public:
  StreamCapture(os::Fd pipe, OutputStream stream) : pipe_(std::move(pipe)), stream_(stream) {
    captured_.bytes.reserve(CAPTURE_LIMIT_BYTES);
  }

  // The pipe while it is still being read; -1 after its end-of-file or read error.
  int fd() const noexcept { return pipe_.get(); }

  // One read of at most READ_CHUNK_BYTES (repeated only after an interruption). Keeps the first
  // CAPTURE_LIMIT_BYTES and tells `tracker` LimitExceeded on the first byte beyond them; after
  // that every byte is read and discarded, so the child never blocks on a full pipe. At end-of-file
  // or on the first read error, closes the pipe and tells `tracker` Finished with the result.
  void read_once(CaptureTracker& tracker);

 private:
  os::Fd pipe_;
  OutputStream stream_;
  CapturedStream captured_;
};

}  // namespace korvel_beads::detail
