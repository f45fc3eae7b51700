// StdProcessRunner::run — start the child, read both pipes in one poll loop, kill the group on a
// limit breach, a failed read or an interruption, reap the whole group, decode the output.
#include "korvel_beads/runner/std_process_runner.hpp"

#include <poll.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <new>
#include <optional>
#include <utility>

#include "korvel/text/utf8.hpp"
#include "korvel_beads/runner/managed_child.hpp"
#include "korvel_beads/runner/process_runner.hpp"

namespace korvel_beads {
namespace detail {
namespace {

RunnerError runner_error(const char* message) {
  return RunnerError::custom(RunnerErrorKind::Other, message);
}

// Waits until a pipe is readable or, with a check, at most INTERRUPT_CHECK_INTERVAL. Returns the
// poll result: the number of ready pipes, 0 on time-out, -1 with errno (EINTR is a wake-up too).
int wait_readable(std::array<StreamCapture, 2>& streams, std::array<pollfd, 2>& ready,
                  std::size_t& count, bool timed) {
  count = 0;
  for (StreamCapture& stream : streams) {
    if (stream.fd() >= 0) ready[count++] = pollfd{stream.fd(), POLLIN, 0};
  }
  const int timeout = timed ? static_cast<int>(INTERRUPT_CHECK_INTERVAL.count()) : -1;
  return ::poll(ready.data(), static_cast<nfds_t>(count), timeout);
}

}  // namespace

std::expected<ProcessOutput, RunnerError> run_command(const CommandSpec& command,
                                                      const InterruptCheck& interrupted,
                                                      const PipeSubstitute& substitute) {
  const auto start = std::chrono::steady_clock::now();
  // A call already told to stop starts nothing.
  if (interrupted && interrupted()) return std::unexpected(interrupted_error());

  auto spawned = ManagedChild::spawn(command);
  if (!spawned) return std::unexpected(spawned.error());
  ManagedChild& child = *spawned;

  std::optional<os::Fd> out = child.take_stdout();
  if (!out) return std::unexpected(runner_error("child stdout was not captured"));
  std::optional<os::Fd> err = child.take_stderr();
  if (!err) return std::unexpected(runner_error("child stderr was not captured"));
  if (substitute) {
    substitute(OutputStream::Stdout, *out);
    substitute(OutputStream::Stderr, *err);
  }
  std::array<StreamCapture, 2> streams = {StreamCapture(std::move(*out), OutputStream::Stdout),
                                          StreamCapture(std::move(*err), OutputStream::Stderr)};

  // The one cleanup path of the loop: the group is killed and reaped (without the check: the
  // group is dead, and it must not outlive the call), and the pipes are then read to their end.
  bool killed = false;
  const auto kill_and_reap = [&]() -> std::expected<void, RunnerError> {
    killed = true;
    if (auto k = child.kill_group(); !k) return std::unexpected(k.error());
    if (auto w = child.wait_group(); !w) return std::unexpected(w.error());
    return {};
  };

  CaptureTracker tracker;
  std::array<pollfd, 2> ready{};
  std::size_t count = 0;
  while (tracker.pending()) {
    const int polled = wait_readable(streams, ready, count, static_cast<bool>(interrupted));
    if (polled < 0 && errno != EINTR) {
      const RunnerError failure = RunnerError::from_os(errno);
      if (!killed) {
        if (auto cleaned = kill_and_reap(); !cleaned) return std::unexpected(cleaned.error());
      }
      return std::unexpected(failure);
    }
    for (std::size_t i = 0; polled > 0 && i < count; ++i) {
      if (ready[i].revents == 0) continue;
      for (StreamCapture& stream : streams) {
        if (stream.fd() == ready[i].fd) stream.read_once(tracker);
      }
    }
    const CaptureState state = tracker.state();
    if ((state == CaptureState::OverLimit || state == CaptureState::CaptureFailed) && !killed) {
      if (auto cleaned = kill_and_reap(); !cleaned) return std::unexpected(cleaned.error());
    }
    if (interrupted && interrupted()) {
      if (!killed) {
        if (auto cleaned = kill_and_reap(); !cleaned) return std::unexpected(cleaned.error());
      }
      return std::unexpected(interrupted_error());
    }
  }

  if (tracker.state() == CaptureState::OverLimit) {
    return std::unexpected(process_output_limit_error());
  }
  CaptureResult& out_result = *tracker.slot(OutputStream::Stdout);
  CaptureResult& err_result = *tracker.slot(OutputStream::Stderr);
  if (!out_result) return std::unexpected(out_result.error());
  if (!err_result) return std::unexpected(err_result.error());
  if (out_result->truncated || err_result->truncated) {
    return std::unexpected(process_output_limit_error());
  }

  auto status = child.wait_group(interrupted);
  if (!status) {
    if (status.error() == interrupted_error()) (void)kill_and_reap();
    return std::unexpected(status.error());
  }

  ProcessOutput output;
  output.stdout = korvel::text::lossy_utf8(out_result->bytes);
  output.stderr = korvel::text::lossy_utf8(err_result->bytes);
  if (WIFEXITED(*status)) output.exit_status = WEXITSTATUS(*status);
  output.elapsed = std::chrono::steady_clock::now() - start;
  return output;
}

}  // namespace detail

std::expected<ProcessOutput, RunnerError> StdProcessRunner::run(const CommandSpec& command) {
  // Nothing may escape into the host interpreter; the only exception left here is running out of
  // memory while copying or decoding.
  try {
    return detail::run_command(command, interrupted_);
  } catch (const std::bad_alloc&) {
    return std::unexpected(RunnerError::from_os(ENOMEM));
  }
}

}  // namespace korvel_beads
